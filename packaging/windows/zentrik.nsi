; The Windows installer: J2534zk.dll, zkupdater.exe and zkctl.exe in one folder, the driver's
; J2534 registration pointing at them, a Start-menu entry for zkupdater and an uninstaller.
; "/S" installs (and uninstalls) without asking; "/D=FOLDER", last on the command line, chooses
; the folder.
;
; makensis -DVERSION=2.0.0.3 -DSTAGE=<folder of the stripped files> -DOUTFILE=<installer>
;          [-DWIN64] zentrik.nsi
; WIN64 makes the 64-bit build's installer (for hosts that cannot run 32-bit code); the product
; is 32-bit and goes into the 32-bit Program Files folder.
Unicode true
!ifdef WIN64
Target amd64-unicode
!endif
SetCompressor /SOLID lzma

!include LogicLib.nsh

!define PRODUCT "Zentrik"
!define DRIVER_KEY "SOFTWARE\PassThruSupport.04.04\Lorvane - Zentrik"
!define J2534_KEY "SOFTWARE\PassThruSupport.04.04"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Zentrik"
!define MENU_FOLDER "$SMPROGRAMS\Zentrik"

Name "Zentrik J2534 driver ${VERSION}"
OutFile "${OUTFILE}"
!ifdef WIN64
InstallDir "$PROGRAMFILES64\Zentrik"
!else
InstallDir "$PROGRAMFILES32\Zentrik"
!endif
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "Zentrik J2534 driver"
VIAddVersionKey /LANG=1033 "CompanyName" "Lorvane"
VIAddVersionKey /LANG=1033 "FileDescription" "Zentrik J2534 driver setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Lorvane"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "${STAGE}\J2534zk.dll"
  File "${STAGE}\zkupdater.exe"
  File "${STAGE}\zkctl.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The registration of zkupdater's first start, pointing at the installed files. Values the
  ; user sets (DeviceIp, Debug, LogsDirectory, lng) are kept; DeviceIp gets its default only
  ; when it is not there.
  SetRegView 32
  WriteRegStr HKLM "${DRIVER_KEY}" "ConfigApplication" "$INSTDIR\zkupdater.exe"
  WriteRegStr HKLM "${DRIVER_KEY}" "FunctionLibrary" "$INSTDIR\J2534zk.dll"
  WriteRegStr HKLM "${DRIVER_KEY}" "Name" "Zentrik"
  WriteRegStr HKLM "${DRIVER_KEY}" "Vendor" "Lorvane"
  WriteRegDWORD HKLM "${DRIVER_KEY}" "CAN" 1
  WriteRegDWORD HKLM "${DRIVER_KEY}" "ISO14230" 1
  WriteRegDWORD HKLM "${DRIVER_KEY}" "ISO15765" 1
  WriteRegDWORD HKLM "${DRIVER_KEY}" "ISO9141" 1
  WriteRegDWORD HKLM "${DRIVER_KEY}" "J1850PWM" 1
  WriteRegDWORD HKLM "${DRIVER_KEY}" "J1850VPW" 1
  WriteRegDWORD HKLM "${DRIVER_KEY}" "SCI_A_ENGINE" 0
  WriteRegDWORD HKLM "${DRIVER_KEY}" "SCI_A_TRANS" 0
  WriteRegDWORD HKLM "${DRIVER_KEY}" "SCI_B_ENGINE" 0
  WriteRegDWORD HKLM "${DRIVER_KEY}" "SCI_B_TRANS" 0
  ; EnumRegValue finds a value of any type: a DeviceIp of another type is the user's too.
  StrCpy $1 ""
  StrCpy $0 0
  ${Do}
    ClearErrors
    EnumRegValue $2 HKLM "${DRIVER_KEY}" $0
    ${If} ${Errors}
    ${OrIf} $2 == ""
      ${Break}
    ${EndIf}
    ${If} $2 == "DeviceIp"
      StrCpy $1 "present"
      ${Break}
    ${EndIf}
    IntOp $0 $0 + 1
  ${Loop}
  ${If} $1 == ""
    WriteRegStr HKLM "${DRIVER_KEY}" "DeviceIp" "192.168.1.3"
  ${EndIf}

  SetRegView default
  CreateDirectory "${MENU_FOLDER}"
  CreateShortcut "${MENU_FOLDER}\Zentrik updater.lnk" "$INSTDIR\zkupdater.exe"
  CreateShortcut "${MENU_FOLDER}\Uninstall Zentrik.lnk" "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Zentrik J2534 driver"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Lorvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zkupdater.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\J2534zk.dll"
  Delete "$INSTDIR\zkupdater.exe"
  Delete "$INSTDIR\zkctl.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${MENU_FOLDER}\Zentrik updater.lnk"
  Delete "${MENU_FOLDER}\Uninstall Zentrik.lnk"
  RMDir "${MENU_FOLDER}"

  SetRegView 32
  DeleteRegKey HKLM "${DRIVER_KEY}"
  ; The parent holds every vendor's registration: removed only when ours was the last.
  DeleteRegKey /ifempty HKLM "${J2534_KEY}"
  SetRegView default
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
