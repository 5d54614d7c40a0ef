; Brimlet's own part of the installer that cpack makes: a start at every sign-in, and what
; the uninstaller would otherwise leave behind. Included through CPACK_NSIS_DEFINES, which
; also defines BRIMLET_VENDOR_KEY and BRIMLET_INSTALL_KEY, the installer's own registry keys.

!define BRIMLET_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brimlet"

; Brimlet starts when anyone signs in: one value under the machine's Run key, which only an
; administrator changes, and which Task Manager's start-up list shows and can switch off.
!define BRIMLET_RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

!include FileFunc.nsh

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

; At the end of the installation: the quiet uninstall, for deployment tools, which check the
; machine as soon as it returns. The uninstaller alone returns at once, leaving a copy of itself
; to work (a running program's file cannot be deleted); run where it is (_?=) it waits, but
; leaves itself and the folder. So the command waits for it, then, if it succeeded, removes
; those two (a failed uninstall gives its own exit code and leaves them).
!macro BrimletInstall
  IfSilent 0 +2
    Call StartAtSignIn
  WriteRegStr SHCTX "${BRIMLET_UNINSTALL_KEY}" "QuietUninstallString" \
    '"$SYSDIR\cmd.exe" /c start "" /wait "$INSTDIR\Uninstall.exe" /S _?=$INSTDIR&& del "$INSTDIR\Uninstall.exe"&& rmdir "$INSTDIR"'
!macroend

; Before the uninstaller removes the installer's key, whose parent it would leave, empty.
; The settings, under Software\QuorwickSoftware\BL, stay.
!macro BrimletUninstall
  DeleteRegValue HKLM "${BRIMLET_RUN_KEY}" "Brimlet"
  DeleteRegKey SHCTX "${BRIMLET_INSTALL_KEY}"
  DeleteRegKey /ifempty SHCTX "${BRIMLET_VENDOR_KEY}"
!macroend
