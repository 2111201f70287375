// Resource and control ids of FirmwareStation.exe, shared by the .rc, the code and the tests.
#pragma once

#define IDD_STATION_DIALOG 110
#define IDR_APP_ICON 135

// The slot states' icons, in the order of station::StateIcon.
#define IDB_ICON_WAITING 170
#define IDB_ICON_PROGRAMMING 171
#define IDB_ICON_PASSED 172
#define IDB_ICON_FAILED 173
#define IDB_ICON_NO_BOOTLOADER 174
#define IDB_ICON_INTERRUPTED 175
#define IDB_ICON_CONNECTING 176
#define IDB_ICON_PORT_BUSY 177
#define IDB_ICON_HELD 178
#define IDB_ICON_NOT_TAKEN 179
#define IDB_ICON_RECORD_LOST 180

#define IDC_SETUP_GROUP 1100
#define IDC_BOARD_LABEL 1101
#define IDC_BOARD 1102
#define IDC_FILE_LABEL 1103
#define IDC_FILE_PATH 1104
#define IDC_BROWSE 1002  // as the update windows, for the tests' driver
#define IDC_FILE_SUMMARY 1106
#define IDC_PATTERNS_LABEL 1107
#define IDC_PATTERNS 1108
#define IDC_PORTS_LABEL 1109
#define IDC_PORTS 1110
#define IDC_RECORD_LABEL 1111
#define IDC_RECORD 1112
#define IDC_RECORD_BROWSE 1113
#define IDC_FILE_STALE 1114
#define IDC_CHECK_AGAIN 1115
#define IDC_START_STOP 1120
#define IDC_STATUS 1121
#define IDC_PASSED_LABEL 1122
#define IDC_PASSED 1123
#define IDC_FAILED_LABEL 1124
#define IDC_FAILED 1125
#define IDC_NO_BOOTLOADER_LABEL 1126
#define IDC_NO_BOOTLOADER 1127
#define IDC_RESET 1128
#define IDC_SLOTS_LABEL 1129
#define IDC_SLOTS 1130
#define IDC_LOG_LABEL 1131
#define IDC_LOG 1010  // as the update windows
// The lost-record banner: its frame, icon, words and button.
#define IDC_BANNER_FRAME 1140
#define IDC_BANNER_ICON 1141
#define IDC_BANNER_TEXT 1142
#define IDC_ACKNOWLEDGE 1143
