; The Windows installer: for the current user, no administrator rights, into
; %LOCALAPPDATA%\Programs\mtrkorvane (or /D=<folder>), with a Start-menu entry and an
; uninstaller. Over an earlier install it replaces the program's own files and keeps
; everything else (data\, download\, mtr\, the user's own files).
;
; Started by the program's update check, it finds the folder of the running copy in
; MTRKORVANE_UPDATE_DIR, installs there without questions, waits for the old copy to end
; and starts the new build.
;
;   makensis -DVERSION=0.1.0.141 -DSTAGE=<staged files> -DOUTFILE=<setup.exe> installer.nsi
; A 64-bit installer for a 64-bit program (it also runs where only 64-bit programs can).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define APP "mtrkorvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"

Name "Travenox of KØrvane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
BrandingText "${APP} ${VERSION}"

Var UpdateDir

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\mtrkorvane.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Function .onInit
  ReadEnvStr $UpdateDir MTRKORVANE_UPDATE_DIR
  ${If} $UpdateDir != ""
    StrCpy $INSTDIR $UpdateDir
    SetSilent silent
  ${EndIf}
FunctionEnd

; The old copy ends by itself once it has started us; its files stay locked until then.
Function WaitForOldCopy
  StrCpy $0 0
  ${Do}
    ClearErrors
    ${IfNot} ${FileExists} "$INSTDIR\mtrkorvane.exe"
      Return
    ${EndIf}
    Rename "$INSTDIR\mtrkorvane.exe" "$INSTDIR\mtrkorvane.exe.old"
    ${IfNot} ${Errors}
      Return
    ${EndIf}
    IntOp $0 $0 + 1
    ${If} $0 > 120
      MessageBox MB_OK|MB_ICONSTOP "Не удалось заменить $INSTDIR\mtrkorvane.exe: программа всё ещё запущена." /SD IDOK
      Abort
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd

Section "mtrkorvane"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  Call WaitForOldCopy
  File /r "${STAGE}\*.*"
  Delete "$INSTDIR\mtrkorvane.exe.old"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} $UpdateDir == ""
    CreateShortcut "$SMPROGRAMS\Travenox of KØrvane.lnk" "$INSTDIR\mtrkorvane.exe"
  ${EndIf}
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Travenox of KØrvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} $UpdateDir != ""
    ; The variable is not handed on to the new build.
    System::Call 'kernel32::SetEnvironmentVariable(t "MTRKORVANE_UPDATE_DIR", p 0)'
    Exec '"$INSTDIR\mtrkorvane.exe"'
  ${EndIf}
SectionEnd

; The uninstaller removes the program's own files and leaves what the user made there
; (data\, download\, mtr\); the folder goes when nothing else is left in it.
Section "Uninstall"
  SetShellVarContext current
  !include "${FILES_NSH}"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\Travenox of KØrvane.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  RMDir "$INSTDIR"
SectionEnd
