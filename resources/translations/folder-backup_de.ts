<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name></name>
    <message id="AboutWindow.DevelopedLabelText">
        <source>Developed by &quot;Talvenor Software&quot;</source>
        <translation>Entwickelt von „Talvenor Software“</translation>
    </message>
    <message id="App.ItemNotOpenedMessage">
        <source>The item &quot;%ITEM%&quot; cannot be opened: its path is not valid UTF-8.</source>
        <translation>Das Objekt „%ITEM%“ kann nicht geöffnet werden: Sein Pfad ist kein gültiges UTF-8.</translation>
    </message>
    <message id="CheckForUpdateContainerControl.CheckCheckBoxCaption">
        <source>Automatically check for update at launch.</source>
        <translation>Beim Start automatisch nach Aktualisierungen suchen.</translation>
    </message>
    <message id="CheckForUpdateThread.NewVersionAvailableMessage">
        <source>Update notification&#xd;&#xd;A new version of %APPLICATIONNAME% is available online.&#xd;You can download it right now from our website.</source>
        <translation>Aktualisierungshinweis&#xd;&#xd;Eine neue Version von %APPLICATIONNAME% ist online verfügbar.&#xd;Sie können sie gleich jetzt von unserer Website laden.</translation>
    </message>
    <message id="CommonMenuModule.AppleAboutText">
        <source>About...</source>
        <translation>Über...</translation>
    </message>
    <message id="CommonMenuModule.ApplePreferencesText">
        <source>Preferences...</source>
        <translation>Einstellungen...</translation>
    </message>
    <message id="CommonMenuModule.AppleQuitText">
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message id="CommonMenuModule.EditText">
        <source>Edit</source>
        <translation>Bearbeiten</translation>
    </message>
    <message id="CommonMenuModule.EditCutText">
        <source>Cut</source>
        <translation>Ausschneiden</translation>
    </message>
    <message id="CommonMenuModule.EditCopyText">
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message id="CommonMenuModule.EditPasteText">
        <source>Paste</source>
        <translation>Einsetzen</translation>
    </message>
    <message id="CommonMenuModule.EditClearText">
        <source>Clear</source>
        <translation>Löschen</translation>
    </message>
    <message id="CommonMenuModule.EditSelectAllText">
        <source>Select all</source>
        <translation>Alles auswählen</translation>
    </message>
    <message id="CommonMenuModule.HelpText">
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message id="CommonMenuModule.HelpWebsiteText">
        <source>Go to the website...</source>
        <translation>Zur Website...</translation>
    </message>
    <message id="CommonMenuModule.HelpContactText">
        <source>Contact us...</source>
        <translation>Kontakt...</translation>
    </message>
    <message id="CommonMenuModule.HelpDocumentationText">
        <source>Read the documentation...</source>
        <translation>Dokumentation lesen...</translation>
    </message>
    <message id="CommonMenuModule.HelpTranslateText">
        <source>Translate into another language...</source>
        <translation>In eine andere Sprache übersetzen...</translation>
    </message>
    <message id="MainWindow.SourceLabelText">
        <source>Source:</source>
        <translation>Quelle:</translation>
    </message>
    <message id="MainWindow.SourceBevelButtonCaption">
        <source>Select...</source>
        <translation>Auswählen...</translation>
    </message>
    <message id="MainWindow.DestinationLabelText">
        <source>Destination:</source>
        <translation>Ziel:</translation>
    </message>
    <message id="MainWindow.DestinationBevelButtonCaption">
        <source>Select...</source>
        <translation>Auswählen...</translation>
    </message>
    <message id="MainWindow.AfterLabelText">
        <source>After the backup is completed:</source>
        <translation>Nach Abschluss der Sicherung:</translation>
    </message>
    <message id="MainWindow.BackUpPushButtonCaption">
        <source>Back up</source>
        <translation>Sichern</translation>
    </message>
    <message id="MainWindow.AfterPopupMenuInitialValue0">
        <source>Do nothing</source>
        <translation>Nichts tun</translation>
    </message>
    <message id="MainWindow.AfterPopupMenuInitialValue1">
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message id="MainWindow.AfterPopupMenuInitialValue2">
        <source>Sleep</source>
        <translation>Ruhezustand</translation>
    </message>
    <message id="MainWindow.AfterPopupMenuInitialValue3">
        <source>Log out</source>
        <translation>Abmelden</translation>
    </message>
    <message id="MainWindow.AfterPopupMenuInitialValue4">
        <source>Restart</source>
        <translation>Neu starten</translation>
    </message>
    <message id="MainWindow.AfterPopupMenuInitialValue5">
        <source>Shut down</source>
        <translation>Ausschalten</translation>
    </message>
    <message id="MainWindow.LastBackupMessage">
        <source>Last backup:</source>
        <translation>Letzte Sicherung:</translation>
    </message>
    <message id="MainWindow.SourceNotExistMessage">
        <source>The source &quot;%SOURCE%&quot; does not exist.</source>
        <translation>Die Quelle „%SOURCE%“ existiert nicht.</translation>
    </message>
    <message id="MainWindow.DestinationImpossibleMessage">
        <source>The destination &quot;%DESTINATION%&quot; is impossible.</source>
        <translation>Das Ziel „%DESTINATION%“ ist nicht möglich.</translation>
    </message>
    <message id="MainWindow.SourceNotRememberedMessage">
        <source>The source &quot;%SOURCE%&quot; can be backed up, but it will not be remembered after quitting: the preferences file cannot keep a path with a line break.</source>
        <translation>Die Quelle „%SOURCE%“ kann gesichert werden, wird nach dem Beenden aber nicht behalten: Die Einstellungsdatei kann keinen Pfad mit Zeilenumbruch speichern.</translation>
    </message>
    <message id="MainWindow.DestinationNotRememberedMessage">
        <source>The destination &quot;%DESTINATION%&quot; can be backed up to, but it will not be remembered after quitting: the preferences file cannot keep a path with a line break.</source>
        <translation>In das Ziel „%DESTINATION%“ kann gesichert werden, es wird nach dem Beenden aber nicht behalten: Die Einstellungsdatei kann keinen Pfad mit Zeilenumbruch speichern.</translation>
    </message>
    <message id="PreferencesWindow.OKPushButtonCaption">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="ProgressWindow.ProgressLabelText">
        <source>Backup in progress...</source>
        <translation>Sicherung läuft...</translation>
    </message>
    <message id="ProgressWindow.cancelPushButtonCaption">
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message id="ProgressWindow.RemainingTimeMessage">
        <source>Remaining time: about %REMAININGTIME% min.</source>
        <translation>Verbleibende Zeit: etwa %REMAININGTIME% Min.</translation>
    </message>
    <message id="ProgressWindow.CalculatingSourceSizeMessage">
        <source>Calculating source size...</source>
        <translation>Größe der Quelle wird berechnet...</translation>
    </message>
    <message id="ProgressWindow.CalculatingRemainingTimeMessage">
        <source>Calculating remaining time...</source>
        <translation>Verbleibende Zeit wird berechnet...</translation>
    </message>
    <message id="ResetPreferencesContainerControl.ResetCheckBoxCaption">
        <source>Reset the preferences at next launch.</source>
        <translation>Einstellungen beim nächsten Start zurücksetzen.</translation>
    </message>
</context>
</TS>
