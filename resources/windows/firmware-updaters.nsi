; The Windows installer: the programs and the README in Program Files, a Start menu entry for
; each window, and an uninstaller registered in Add/Remove Programs. It installs for every user
; of the machine, so it (and the uninstaller) asks for elevation; the programs themselves stay
; asInvoker. /S installs or uninstalls silently, /D=FOLDER (last on the command line) chooses the
; folder. CONFIG names the file CMake makes (cmake/windows_package.cmake): the version, the
; staged files and the list of programs, ForEachProgram.
;   makensis -DCONFIG=build-win64/package/programs.nsh resources/windows/firmware-updaters.nsi

Unicode true
; The programs are 64-bit; so is the installer, which then sees the 64-bit Program Files and
; registry without redirection.
Target amd64-unicode

!include "${CONFIG}"
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Firmware updaters"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\firmware-updaters"
!define UNINSTALLER "uninstall.exe"

Name "${PRODUCT} ${PRODUCT_VERSION}"
OutFile "${OUT_FILE}"
; Signed when the build names a certificate (scripts/sign_windows.sh does nothing otherwise):
; the uninstaller before it is packed into the installer, then the installer itself.
!uninstfinalize 'bash "${SIGN_SCRIPT}" "${PRODUCT} uninstaller" "%1"' = 0
!finalize 'bash "${SIGN_SCRIPT}" "${PRODUCT} ${PRODUCT_VERSION} setup" "%1"' = 0
RequestExecutionLevel admin
ManifestDPIAware true
SetCompressor /SOLID lzma
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An update goes where the previous version went.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${PRODUCT_VERSION}"

VIProductVersion "${PRODUCT_VERSION_QUAD}"
VIFileVersion "${PRODUCT_VERSION_QUAD}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PRODUCT_PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${PRODUCT_VERSION} setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PRODUCT_PUBLISHER}"

!define MUI_ICON "${SUITE_ICON}"
!define MUI_UNICON "${SUITE_ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; No "run now" on the last page: started from here, a program would run elevated.
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The steps ForEachProgram runs for each program: its file name, and for a window its Start menu
; entry and description (empty for a console program).
!macro InstallProgram FILE ENTRY DESCRIPTION
    File "${STAGE}/${FILE}"
!macroend
!macro AddShortcut FILE ENTRY DESCRIPTION
    !if "${ENTRY}" != ""
        CreateShortcut "$SMPROGRAMS\${ENTRY}.lnk" "$INSTDIR\${FILE}" "" "$INSTDIR\${FILE}" 0 \
            SW_SHOWNORMAL "" "${DESCRIPTION}"
    !endif
!macroend
!macro RemoveProgram FILE ENTRY DESCRIPTION
    !if "${ENTRY}" != ""
        Delete "$SMPROGRAMS\${ENTRY}.lnk"
    !endif
    Delete "$INSTDIR\${FILE}"
!macroend

; Where elevation was refused or is not possible (a standard account without UAC), say so rather
; than fail on the first file.
!macro RequireAdmin
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "admin"
        MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} installs for every user of this computer and needs an administrator's rights." /SD IDOK
        SetErrorLevel 740 ; ERROR_ELEVATION_REQUIRED
        Quit
    ${EndIf}
!macroend

Function .onInit
    SetShellVarContext all
    !insertmacro RequireAdmin
FunctionEnd

Function un.onInit
    SetShellVarContext all
    !insertmacro RequireAdmin
FunctionEnd

Section "Install"
    SetOutPath "$INSTDIR"
    !insertmacro ForEachProgram InstallProgram
    File "${STAGE}/README.txt"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    ; The shortcuts start in the installation folder (the output path).
    !insertmacro ForEachProgram AddShortcut

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT_PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${UNINSTALLER},0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Only what the installer put there goes: anything else in the folder (a user's file) stays,
; and so does the folder then.
Section "Uninstall"
    !insertmacro ForEachProgram RemoveProgram
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
