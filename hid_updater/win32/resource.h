// Resource and control ids of LumarisBootloader.exe, shared by the .rc and the code.
#pragma once

#define IDD_DIALOG_MAIN 102
#define IDR_APP_ICON 135
#define IDD_DIALOG_NOTES 166

// Figures, by the numbers of hid::Figure.
#define IDB_ACCESS_BOARD_INTERFACE 155
#define IDB_ACCESS_BOARD 157
#define IDB_ACCESS_BOARD_DISPLAY 158
#define IDB_INSTRUMENT_FRONT 160
#define IDB_INSTRUMENT_COVER 163
#define IDB_NOTICE_READY 168
#define IDB_NOTICE_SETTING_UP 169

// The main window.
#define IDC_UPDATE 1000
#define IDC_BROWSE 1002
#define IDC_FILE_NAME 1005
#define IDC_PROGRESS 1009
#define IDC_LOG 1010
#define IDC_STEP1 1016
#define IDC_STEP4 1017
#define IDC_STEP3 1018
#define IDC_STEP2 1019
#define IDC_FIRST_TIME 1021
#define IDC_BOARD1 1031
#define IDC_BOARD2 1032
#define IDC_LOWER_FIGURE 1038
#define IDC_UPPER_FIGURE 1040
#define IDC_NOTES 1041

// The notes dialog.
#define IDC_NOTES_FIRST_TEXT 1018
#define IDC_NOTES_SECOND_TEXT 1044
#define IDC_NOTES_FIRST_PICTURE 1045
#define IDC_NOTES_SECOND_PICTURE 1046
