// Resource and control ids of CorvanePanelBootloader.exe, shared by the .rc and the code.
#pragma once

#define IDD_CVELBRIN_DIALOG 102
#define IDR_APP_ICON 135

// Figures, by the numbers of serial::Figure.
#define IDB_SWITCHES_POWER 152
#define IDB_SWITCHES_DF 153
#define IDB_SWITCHES_STATUS 154
#define IDB_CONNECTORS_BOTH 158
#define IDB_CONNECTORS_FW1 159
#define IDB_CONNECTORS_FW2 160
#define IDB_FRONT_PANEL 161
#define IDB_PORT_LIST 162

#define IDC_UPDATE 1000
#define IDC_BROWSE 1002
#define IDC_ABORT 1003
#define IDC_FILE_NAME 1005
#define IDC_PORT_BOX 1008
#define IDC_PROGRESS 1009
#define IDC_LOG 1010
#define IDC_BANNER 1013
#define IDC_STEP1 1016
#define IDC_STEP4 1017
#define IDC_STEP3 1018
#define IDC_STEP2 1019
#define IDC_STEP5 1020
#define IDC_FIGURE1 1022
#define IDC_FIGURE2 1025
#define IDC_FIGURE3 1027
#define IDC_FIGURE2_CAPTION 1028
#define IDC_FIGURE1_CAPTION 1029
#define IDC_FIGURE3_CAPTION 1030
#define IDC_BOARD1 1031
#define IDC_BOARD2 1032
#define IDC_PORT_LABEL 1033
