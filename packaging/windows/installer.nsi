; Tarvick's Windows installer, built by makensis: for the user alone (no
; administrator), into their programs folder, with a Start-menu shortcut that
; starts the program in the folder of its sounds, and an uninstaller in the
; user's list of installed programs.
;
; The build defines VERSION, STAGE (the folder the zip is made of), ICON,
; LICENSE and OUTFILE.
;
; Run with /S it asks nothing. Installer or uninstaller: while Tarvick runs
; from the folder they would change, they wait for it to end (Retry) or
; stop (Cancel) with nothing changed; with /S they stop at once with exit
; code 2.

; A 64-bit installer for the 64-bit program.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvick"
!define SHORTCUT "$SMPROGRAMS\Tarvick.lnk"

Name "Tarvick"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tarvick"
; Installed before: into that folder again, so there is only ever one copy.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Tarvick"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Tarvick installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (c) 2026 The Tarvick developers (MIT licence)"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start Tarvick"
!define MUI_FINISHPAGE_RUN_FUNCTION StartTarvick

!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; What the installer puts in the program's folder, besides uninstall.exe.
!macro TARVICK_FILES ACTION
  !insertmacro ${ACTION} "tarvick.exe"
  !insertmacro ${ACTION} "mous.wav"
  !insertmacro ${ACTION} "prrr.wav"
  !insertmacro ${ACTION} "readme.txt"
  !insertmacro ${ACTION} "license.txt"
!macroend
!macro INSTALL_FILE NAME
  File "${STAGE}\${NAME}"
!macroend
!macro REMOVE_FILE NAME
  Delete "$R1\${NAME}"
!macroend

; Sets $R0 to 1 while a tarvick.exe started from the folder $R1 runs, else
; to 0. The processes are listed with the toolhelp snapshot; each
; tarvick.exe's full path is asked for, so one run from elsewhere (the zip)
; does not count.
!macro TARVICK_RUNNING_FUNCTION PREFIX
Function ${PREFIX}TarvickRunning
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  StrCpy $R0 0
  System::Call 'kernel32::CreateToolhelp32Snapshot(i 2, i 0) p .r1'
  ${If} $1 P<> -1
    ; PROCESSENTRY32W as 64-bit Windows lays it out (the heap's id aligned
    ; to 8 bytes): dwSize first, the file name last.
    System::Call '*(i 568, i, i, i, l, i, i, i, i, i, &w260, i) p .r2'
    System::Call 'kernel32::Process32FirstW(p r1, p r2) i .r3'
    ${DoWhile} $3 <> 0
      System::Call '*$2(i, i, i .r4, i, l, i, i, i, i, i, &w260 .r5)'
      ${If} $5 == "tarvick.exe"
        System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r4) p .r6'
        ${If} $6 P<> 0
          System::Call 'kernel32::QueryFullProcessImageNameW(p r6, i 0, w .r5, *i ${NSIS_MAX_STRLEN}) i .r7'
          System::Call 'kernel32::CloseHandle(p r6)'
          ${If} $7 <> 0
          ${AndIf} $5 == "$R1\tarvick.exe"
            StrCpy $R0 1
          ${EndIf}
        ${EndIf}
      ${EndIf}
      System::Call 'kernel32::Process32NextW(p r1, p r2) i .r3'
    ${Loop}
    System::Free $2
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd
!macroend
!insertmacro TARVICK_RUNNING_FUNCTION ""
!insertmacro TARVICK_RUNNING_FUNCTION "un."

; Waits while Tarvick runs from $R1: Retry looks again, Cancel (and /S)
; ends with exit code 2 before anything is changed.
!macro WAIT_WHILE_TARVICK_RUNS PREFIX WHAT
  ${Do}
    Call ${PREFIX}TarvickRunning
    ${If} $R0 == 0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Tarvick is running from $R1, so it cannot be ${WHAT} now.$\r$\n$\r$\nSquash the insect (or end tarvick.exe in Task Manager), then choose Retry." /SD IDCANCEL IDRETRY +3
    SetErrorLevel 2
    Quit
  ${Loop}
!macroend

Function StartTarvick
  ; In its own folder, where its sounds are.
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\tarvick.exe"'
FunctionEnd

Section
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCpy $R1 "$INSTDIR"
  !insertmacro WAIT_WHILE_TARVICK_RUNS "" "installed"
  ; Installed before in another folder (chosen on the folder page): that
  ; copy goes, so there is one.
  ${If} $0 != ""
  ${AndIf} $0 != "$INSTDIR"
    StrCpy $R1 $0
    !insertmacro WAIT_WHILE_TARVICK_RUNS "" "moved"
    !insertmacro TARVICK_FILES REMOVE_FILE
    Delete "$R1\uninstall.exe"
    RMDir "$R1"
  ${EndIf}

  SetOutPath "$INSTDIR"
  !insertmacro TARVICK_FILES INSTALL_FILE
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The shortcut's working folder is the output folder: the program's own.
  CreateShortCut "${SHORTCUT}" "$INSTDIR\tarvick.exe" "" "$INSTDIR\tarvick.exe" 0 SW_SHOWNORMAL "" "A tiny insect flies about your screen until you squash it"

  SectionGetSize 0 $1
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tarvick"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Tarvick developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarvick.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  StrCpy $R1 "$INSTDIR"
  !insertmacro WAIT_WHILE_TARVICK_RUNS "un." "removed"
  !insertmacro TARVICK_FILES REMOVE_FILE
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: whatever the user put there stays, and so does a
  ; programs folder that holds other programs.
  RMDir "$INSTDIR"
  RMDir "$LOCALAPPDATA\Programs"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
