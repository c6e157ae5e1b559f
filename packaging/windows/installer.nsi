; The Windows installer of Lumivo, made by scripts/package-windows with makensis.
; Defines it needs:
;   VERSION  the programs' version, e.g. 1.0
;   ARCH     x64 or x86
;   STAGE    the folder with lumivo.exe, lumivo-cli.exe and README.txt
;   ICON     the program's .ico (made by the build)
;   OUTFILE  the installer to write
;
; What it installs: the programs and the README under Program Files\Lumivo, a
; Start-menu folder for the installing user, and an entry in installed programs.
; The programs keep their files (the client's settings, the server's scratch
; file) in their working directory, which cannot be under Program Files: the
; shortcuts start them in Documents\Lumivo, made here. The uninstaller removes
; what was installed and leaves that folder whenever something is in it.

!ifndef VERSION | ARCH | STAGE | ICON | OUTFILE
  !error "makensis needs /DVERSION= /DARCH= /DSTAGE= /DICON= /DOUTFILE="
!endif

Unicode true
!if ${ARCH} == x64
  ; The 64-bit stub: the default 32-bit one needs 32-bit support on the machine.
  Target amd64-unicode
!else if ${ARCH} == x86
  Target x86-unicode
!else
  !error "ARCH is x64 or x86, not ${ARCH}"
!endif
SetCompressor /SOLID lzma
ManifestSupportedOS Win10
ManifestDPIAware true
RequestExecutionLevel admin

!define PRODUCT Lumivo
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The folder the shortcuts start in, for the installing user.
!define WORK_FOLDER "$DOCUMENTS\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
!if ${ARCH} == x64
  InstallDir "$PROGRAMFILES64\${PRODUCT}"
!else
  InstallDir "$PROGRAMFILES\${PRODUCT}"
!endif
InstallDirRegKey HKLM "${UNINSTALL_KEY}" InstallLocation
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=0 ProductName "${PRODUCT}"
VIAddVersionKey /LANG=0 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 FileVersion "${VERSION}"
VIAddVersionKey /LANG=0 FileDescription "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 CompanyName "${PRODUCT}"
VIAddVersionKey /LANG=0 LegalCopyright ""

!include MUI2.nsh
!include x64.nsh
!include FileFunc.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The programs speak Japanese; the installer follows the system's language.
!insertmacro MUI_LANGUAGE English
!insertmacro MUI_LANGUAGE Japanese

Function .onInit
  !if ${ARCH} == x64
    ${IfNot} ${RunningX64}
      MessageBox MB_ICONSTOP "This is the 64-bit Lumivo; use the x86 installer on 32-bit Windows." /SD IDOK
      Abort
    ${EndIf}
    SetRegView 64
  !endif
  ; Shortcuts and the working folder belong to the user who installs.
  SetShellVarContext current
FunctionEnd

Section "Lumivo"
  SetOutPath "$INSTDIR"
  File "${STAGE}\lumivo.exe"
  File "${STAGE}\lumivo-cli.exe"
  File "${STAGE}\README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; CreateShortcut takes the output folder as the shortcut's working folder.
  CreateDirectory "${WORK_FOLDER}"
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  SetOutPath "${WORK_FOLDER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\lumivo.exe" "" "$INSTDIR\lumivo.exe" 0
  ; A console in the working folder that shows lumivo-cli's options.
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT} command line.lnk" "$SYSDIR\cmd.exe" \
    '/k ""$INSTDIR\lumivo-cli.exe" --help"' "$INSTDIR\lumivo-cli.exe" 0
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayName "${PRODUCT} ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" Publisher "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\lumivo.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoRepair 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" EstimatedSize $0
SectionEnd

Function un.onInit
  !if ${ARCH} == x64
    SetRegView 64
  !endif
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  ; By name, never the whole folder: the user may have chosen one that holds
  ; other files.
  Delete "$INSTDIR\lumivo.exe"
  Delete "$INSTDIR\lumivo-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT} command line.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  ; Only when empty: the settings files and anything else the user keeps there stay.
  RMDir "${WORK_FOLDER}"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
