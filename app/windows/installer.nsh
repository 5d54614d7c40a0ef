; Brimlet's own part of the installer that cpack makes: a start at every sign-in, and what
; the uninstaller would otherwise leave behind. Included through CPACK_NSIS_DEFINES, which
; also defines BRIMLET_VENDOR_KEY and BRIMLET_INSTALL_KEY, the installer's own registry keys.

!define BRIMLET_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brimlet"

; Brimlet starts when anyone signs in: one value under the machine's Run key, which only an
; administrator changes, and which Task Manager's start-up list shows and can switch off.
!define BRIMLET_RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

!include FileFunc.nsh

; The MSI package's upgrade code, shared by all its versions.
!define BRIMLET_MSI_UPGRADE_CODE "{469B5C45-80CF-40AD-A865-7EDD7E9EA95B}"

; Where the MSI package has installed Brimlet, this setup does not go over it: two uninstall
; entries for one set of files would each leave the other dangling. (The MSI package takes over
; an installation of this setup.) Checked before the first page, and again before the files, as
; a silent installation shows no page.
!define MUI_PAGE_CUSTOMFUNCTION_PRE RefuseOverMsi
Function RefuseOverMsi
  System::Call 'msi::MsiEnumRelatedProductsW(w "${BRIMLET_MSI_UPGRADE_CODE}", i 0, i 0, w .r1) i .r0'
  StrCmp $0 0 0 refuse_done
    MessageBox MB_OK|MB_ICONSTOP "Brimlet is already installed on this computer by its MSI package, which updates it. To use this setup instead, uninstall Brimlet first." /SD IDOK
    SetErrorLevel 3
    Quit
  refuse_done:
FunctionEnd

; Before the files are replaced or removed: every running Brimlet, of every user in the
; session, is asked to end as at log-off, so that it saves and exits. One that does not stops
; the setup or the uninstall before it changes anything (exit code 4): the uninstall entry stays
; to try again.
!macro BrimletCloseRunning
  InitPluginsDir
  File "/oname=$PLUGINSDIR\close-brimlet.exe" "${BRIMLET_CLOSER}"
  ExecWait '"$PLUGINSDIR\close-brimlet.exe"' $0
  StrCmp $0 0 +4
    MessageBox MB_OK|MB_ICONSTOP "Brimlet is still running and did not end when asked to. Close it, then try again." /SD IDOK
    SetErrorLevel 4
    Quit
!macroend

; On by default: the last page offers it as a box, ticked; a silent install makes it.
; /NOSTARTUP leaves it out, whatever the box says. The installer's pages speak the user's
; language where NSIS has it (cpack loads all of its languages), and so does this box, in the
; languages that Brimlet speaks (by their Windows language ids, as those load after this file).
LangString BrimletStartAtSignIn 1033 "Start Brimlet when you sign in"
LangString BrimletStartAtSignIn 1031 "Brimlet bei der Anmeldung starten"
LangString BrimletStartAtSignIn 1036 "Démarrer Brimlet à l’ouverture de session"
LangString BrimletStartAtSignIn 1034 "Iniciar Brimlet al iniciar sesión"
LangString BrimletStartAtSignIn 1040 "Avvia Brimlet all’accesso"
LangString BrimletStartAtSignIn 1046 "Iniciar o Brimlet ao entrar"
LangString BrimletStartAtSignIn 1043 "Brimlet starten bij aanmelden"
LangString BrimletStartAtSignIn 1045 "Uruchamiaj Brimlet po zalogowaniu"
LangString BrimletStartAtSignIn 1049 "Запускать Brimlet при входе в систему"
LangString BrimletStartAtSignIn 1041 "サインイン時に Brimlet を起動する"
LangString BrimletStartAtSignIn 2052 "登录时启动 Brimlet"
LangString BrimletStartAtSignIn 1025 "تشغيل Brimlet عند تسجيل الدخول"
!define MUI_FINISHPAGE_SHOWREADME
!define MUI_FINISHPAGE_SHOWREADME_TEXT "$(BrimletStartAtSignIn)"
!define MUI_FINISHPAGE_SHOWREADME_FUNCTION StartAtSignIn

Function StartAtSignIn
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NOSTARTUP" $R1
  IfErrors 0 +2
    WriteRegStr HKLM "${BRIMLET_RUN_KEY}" "Brimlet" '"$INSTDIR\brimlet.exe"'
FunctionEnd

!macro BrimletPreinstall
  Call RefuseOverMsi
  !insertmacro BrimletCloseRunning
!macroend

; At the end of the installation: the quiet uninstall, for deployment tools, which check the
; machine as soon as it returns. The uninstaller alone returns at once, leaving a copy of itself
; to work (a running program's file cannot be deleted); run where it is (_?=) it waits, but
; leaves itself and the folder. So the command waits for it, then, if it succeeded, removes
; those two (a failed uninstall gives its own exit code and leaves them).
!macro BrimletInstall
  IfSilent 0 +2
    Call StartAtSignIn
  WriteRegStr SHCTX "${BRIMLET_UNINSTALL_KEY}" "QuietUninstallString" \
    '"$SYSDIR\cmd.exe" /c start "" /wait "$INSTDIR\Uninstall.exe" /S _?=$INSTDIR& if not errorlevel 1 (del "$INSTDIR\Uninstall.exe"& rmdir "$INSTDIR")'
!macroend

; First the running programs end. Then, before the uninstaller removes the installer's key,
; whose parent it would leave, empty. The settings, under Software\QuorwickSoftware\BL, stay.
!macro BrimletUninstall
  !insertmacro BrimletCloseRunning
  DeleteRegValue HKLM "${BRIMLET_RUN_KEY}" "Brimlet"
  DeleteRegKey SHCTX "${BRIMLET_INSTALL_KEY}"
  DeleteRegKey /ifempty SHCTX "${BRIMLET_VENDOR_KEY}"
!macroend

; Files that could not be removed (another program holds them) leave the folder: the exit
; code says so (5), and the message names the folder.
Function un.onUninstSuccess
  IfFileExists "$INSTDIR\brimlet.exe" left
  IfFileExists "$INSTDIR\brimlet.admx" left
  IfFileExists "$INSTDIR\en-US\brimlet.adml" left
  Return
  left:
    MessageBox MB_OK|MB_ICONEXCLAMATION "Some of Brimlet's files could not be removed from $INSTDIR." /SD IDOK
    SetErrorLevel 5
FunctionEnd
