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
; entries for one set of files would each leave the other dangling. Its messages, as the box
; on the last page (below), speak the languages that Brimlet speaks. (The MSI package takes over
; an installation of this setup.) Checked before the first page, and again before the files, as
; a silent installation shows no page.
LangString BrimletOverMsi 1033 "Brimlet is already installed on this computer by its MSI package, which updates it. To use this setup instead, uninstall Brimlet first."
LangString BrimletOverMsi 1031 "Brimlet wurde auf diesem Computer bereits mit seinem MSI-Paket installiert, das es auch aktualisiert. Um stattdessen dieses Setup zu verwenden, deinstallieren Sie Brimlet zuerst."
LangString BrimletOverMsi 1036 "Brimlet est déjà installé sur cet ordinateur par son paquet MSI, qui le met à jour. Pour utiliser ce programme d’installation à la place, désinstallez d’abord Brimlet."
LangString BrimletOverMsi 1034 "Brimlet ya está instalado en este equipo mediante su paquete MSI, que lo actualiza. Para usar este instalador en su lugar, desinstale primero Brimlet."
LangString BrimletOverMsi 1040 "Brimlet è già installato su questo computer tramite il suo pacchetto MSI, che lo aggiorna. Per usare invece questo programma di installazione, disinstalla prima Brimlet."
LangString BrimletOverMsi 1046 "O Brimlet já está instalado neste computador pelo pacote MSI, que o atualiza. Para usar este instalador no lugar dele, desinstale o Brimlet primeiro."
LangString BrimletOverMsi 1043 "Brimlet is op deze computer al geïnstalleerd met het MSI-pakket, dat het ook bijwerkt. Verwijder Brimlet eerst als u in plaats daarvan deze installatie wilt gebruiken."
LangString BrimletOverMsi 1045 "Brimlet jest już zainstalowany na tym komputerze z pakietu MSI, który go aktualizuje. Aby zamiast tego użyć tego instalatora, najpierw odinstaluj Brimlet."
LangString BrimletOverMsi 1049 "Brimlet уже установлен на этом компьютере из своего пакета MSI, который его и обновляет. Чтобы использовать вместо него эту программу установки, сначала удалите Brimlet."
LangString BrimletOverMsi 1041 "Brimlet は MSI パッケージによってこのコンピューターに既にインストールされており、更新もそのパッケージで行われます。代わりにこのセットアップを使うには、先に Brimlet をアンインストールしてください。"
LangString BrimletOverMsi 2052 "此计算机上已通过 MSI 包安装了 Brimlet，并由该包负责更新。若要改用此安装程序，请先卸载 Brimlet。"
LangString BrimletOverMsi 1025 "Brimlet مثبّت بالفعل على هذا الكمبيوتر بواسطة حزمة MSI الخاصة به، وهي التي تحدّثه. لاستخدام برنامج الإعداد هذا بدلًا منها، أزِل تثبيت Brimlet أولًا."
!define MUI_PAGE_CUSTOMFUNCTION_PRE RefuseOverMsi
Function RefuseOverMsi
  System::Call 'msi::MsiEnumRelatedProductsW(w "${BRIMLET_MSI_UPGRADE_CODE}", i 0, i 0, w .r1) i .r0'
  StrCmp $0 0 0 refuse_done
    MessageBox MB_OK|MB_ICONSTOP "$(BrimletOverMsi)" /SD IDOK
    SetErrorLevel 3
    Quit
  refuse_done:
FunctionEnd

; Before the files are replaced or removed: every running Brimlet, of every user in the
; session, is asked to end as at log-off, so that it saves and exits. One that does not stops
; the setup or the uninstall before it changes anything (exit code 4): the uninstall entry stays
; to try again.
LangString BrimletStillRunning 1033 "Brimlet is still running and did not end when asked to. Close it, then try again."
LangString BrimletStillRunning 1031 "Brimlet läuft noch und hat sich auf Anforderung nicht beendet. Schließen Sie es, und versuchen Sie es dann erneut."
LangString BrimletStillRunning 1036 "Brimlet est toujours en cours d’exécution et ne s’est pas arrêté à la demande. Fermez-le, puis réessayez."
LangString BrimletStillRunning 1034 "Brimlet sigue en ejecución y no se cerró cuando se le pidió. Ciérrelo y vuelva a intentarlo."
LangString BrimletStillRunning 1040 "Brimlet è ancora in esecuzione e non si è chiuso quando richiesto. Chiudilo, quindi riprova."
LangString BrimletStillRunning 1046 "O Brimlet ainda está em execução e não foi encerrado quando solicitado. Feche-o e tente novamente."
LangString BrimletStillRunning 1043 "Brimlet is nog actief en is niet gestopt toen daarom werd gevraagd. Sluit het af en probeer het opnieuw."
LangString BrimletStillRunning 1045 "Brimlet nadal działa i nie zakończył się na żądanie. Zamknij go, a następnie spróbuj ponownie."
LangString BrimletStillRunning 1049 "Brimlet всё ещё работает и не завершился по запросу. Закройте его и повторите попытку."
LangString BrimletStillRunning 1041 "Brimlet はまだ実行中で、終了を求めても終了しませんでした。Brimlet を閉じてから、もう一度お試しください。"
LangString BrimletStillRunning 2052 "Brimlet 仍在运行，且在请求后未退出。请关闭它，然后重试。"
LangString BrimletStillRunning 1025 "لا يزال Brimlet قيد التشغيل ولم ينتهِ عند طلب ذلك. أغلقه ثم أعد المحاولة."
!macro BrimletCloseRunning
  InitPluginsDir
  File "/oname=$PLUGINSDIR\close-brimlet.exe" "${BRIMLET_CLOSER}"
  ExecWait '"$PLUGINSDIR\close-brimlet.exe"' $0
  StrCmp $0 0 +4
    MessageBox MB_OK|MB_ICONSTOP "$(BrimletStillRunning)" /SD IDOK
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
LangString BrimletFilesLeft 1033 "Some of Brimlet's files could not be removed from $INSTDIR."
LangString BrimletFilesLeft 1031 "Einige Dateien von Brimlet konnten nicht aus $INSTDIR entfernt werden."
LangString BrimletFilesLeft 1036 "Certains fichiers de Brimlet n’ont pas pu être supprimés de $INSTDIR."
LangString BrimletFilesLeft 1034 "No se pudieron quitar algunos archivos de Brimlet de $INSTDIR."
LangString BrimletFilesLeft 1040 "Non è stato possibile rimuovere alcuni file di Brimlet da $INSTDIR."
LangString BrimletFilesLeft 1046 "Não foi possível remover alguns arquivos do Brimlet de $INSTDIR."
LangString BrimletFilesLeft 1043 "Sommige bestanden van Brimlet konden niet uit $INSTDIR worden verwijderd."
LangString BrimletFilesLeft 1045 "Nie udało się usunąć niektórych plików Brimlet z $INSTDIR."
LangString BrimletFilesLeft 1049 "Не удалось удалить некоторые файлы Brimlet из $INSTDIR."
LangString BrimletFilesLeft 1041 "Brimlet の一部のファイルを $INSTDIR から削除できませんでした。"
LangString BrimletFilesLeft 2052 "无法从 $INSTDIR 中删除 Brimlet 的部分文件。"
LangString BrimletFilesLeft 1025 "تعذّرت إزالة بعض ملفات Brimlet من $INSTDIR."
Function un.onUninstSuccess
  IfFileExists "$INSTDIR\brimlet.exe" left
  IfFileExists "$INSTDIR\brimlet.admx" left
  IfFileExists "$INSTDIR\en-US\brimlet.adml" left
  Return
  left:
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(BrimletFilesLeft)" /SD IDOK
    SetErrorLevel 5
FunctionEnd
