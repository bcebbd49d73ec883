<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name></name>
    <message id="WREN_Cancel">
        <source>WREN_Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message id="WREN_CheckDeviceBinary">
        <source>WREN_CheckDeviceBinary</source>
        <translation>Es wird nach neuer Software für Ihr Telefon gesucht…</translation>
    </message>
    <message id="WREN_Continue">
        <source>WREN_Continue</source>
        <translation>Fortfahren</translation>
    </message>
    <message id="WREN_DeviceBinDownloaded">
        <source>WREN_DeviceBinDownloaded</source>
        <translation>Die neue Software für Ihr angeschlossenes Telefon wurde heruntergeladen. Jetzt aktualisieren?</translation>
    </message>
    <message id="WREN_DownloadFirmware">
        <source>WREN_DownloadFirmware</source>
        <translation>Neue Software für %@ wird heruntergeladen.</translation>
    </message>
    <message id="WREN_Downloading">
        <source>WREN_Downloading</source>
        <translation>Wird heruntergeladen…</translation>
    </message>
    <message id="WREN_FerrylinkIsRunning">
        <source>WREN_FerrylinkIsRunning</source>
        <translation>Ferrylink läuft. Beenden Sie Ferrylink und versuchen Sie es erneut.</translation>
    </message>
    <message id="WREN_FirmDownComplete">
        <source>WREN_FirmDownComplete</source>
        <translation>Die neue Software für %@ wurde heruntergeladen. Schließen Sie Ihr Telefon an und aktualisieren Sie es jetzt?</translation>
    </message>
    <message id="WREN_FirmDownComplete2">
        <source>WREN_FirmDownComplete2</source>
        <translation>Die neue Software für %@ wurde heruntergeladen. Ihr angeschlossenes Telefon jetzt aktualisieren?</translation>
    </message>
    <message id="WREN_LumoIsRunning">
        <source>WREN_LumoIsRunning</source>
        <translation>Lumo läuft. Beenden Sie Lumo und versuchen Sie es erneut.</translation>
    </message>
    <message id="WREN_MenuAutoCheckForUpgrade">
        <source>WREN_MenuAutoCheckForUpgrade</source>
        <translation>Automatisch nach Updates suchen</translation>
    </message>
    <message id="WREN_MenuCheckDeviceSoftware">
        <source>WREN_MenuCheckDeviceSoftware</source>
        <translation>Telefonsoftware prüfen</translation>
    </message>
    <message id="WREN_MenuCheckSoftware">
        <source>WREN_MenuCheckSoftware</source>
        <translation>Nach Software-Updates suchen</translation>
    </message>
    <message id="WREN_MenuClose">
        <source>WREN_MenuClose</source>
        <translation>Wren beenden</translation>
    </message>
    <message id="WREN_MenuDoNotLaunchKSK">
        <source>WREN_MenuDoNotLaunchKSK</source>
        <translation>Keepsake nicht öffnen, wenn ich mein Telefon anschließe</translation>
    </message>
    <message id="WREN_MenuLaunchKSK">
        <source>WREN_MenuLaunchKSK</source>
        <translation>Keepsake holen…</translation>
    </message>
    <message id="WREN_MenuLaunchKSKAnyMode">
        <source>WREN_MenuLaunchKSKAnyMode</source>
        <translation>Keepsake in jedem Modus des Telefons öffnen</translation>
    </message>
    <message id="WREN_MenuLaunchKSKCompatibleMode">
        <source>WREN_MenuLaunchKSKCompatibleMode</source>
        <translation>Keepsake nur im kompatiblen Modus öffnen</translation>
    </message>
    <message id="WREN_MenuLaunchKite">
        <source>WREN_MenuLaunchKite</source>
        <translation>Kite öffnen</translation>
    </message>
    <message id="WREN_MenuOptions">
        <source>WREN_MenuOptions</source>
        <translation>Optionen</translation>
    </message>
    <message id="WREN_NoDiskSpace">
        <source>WREN_NoDiskSpace</source>
        <translation>Es ist nicht genug Speicherplatz frei. Geben Sie Speicherplatz frei und starten Sie Wren erneut.</translation>
    </message>
    <message id="WREN_NoDiskSpace3">
        <source>WREN_NoDiskSpace3</source>
        <translation>Es ist nicht genug Speicherplatz frei, um die Software herunterzuladen. Mindestens %@ GB müssen frei sein.</translation>
    </message>
    <message id="WREN_NoInternetConnection">
        <source>WREN_NoInternetConnection</source>
        <translation>Keine Internetverbindung. Wren wird beendet.</translation>
    </message>
    <message id="WREN_NoInternetConnection2">
        <source>WREN_NoInternetConnection2</source>
        <translation>Keine Internetverbindung. Prüfen Sie das Netzwerk und fahren Sie fort.</translation>
    </message>
    <message id="WREN_NotAvailableDevice">
        <source>WREN_NotAvailableDevice</source>
        <translation>Für dieses Telefon ist kein Software-Update verfügbar.</translation>
    </message>
    <message id="WREN_OK">
        <source>WREN_OK</source>
        <translation>OK</translation>
    </message>
    <message id="WREN_PhoneUpToDate">
        <source>WREN_PhoneUpToDate</source>
        <translation>Die Software auf Ihrem Telefon ist aktuell.</translation>
    </message>
    <message id="WREN_TrayToolTip">
        <source>WREN_TrayToolTip</source>
        <translation>Wren: Software-Updates für Telefone</translation>
    </message>
    <message id="WREN_UnexpectedError">
        <source>WREN_UnexpectedError</source>
        <translation>Ein unerwarteter Fehler ist aufgetreten (%@).</translation>
    </message>
    <message id="WREN_UpgradeLater">
        <source>WREN_UpgradeLater</source>
        <translation>Später</translation>
    </message>
    <message id="WREN_UpgradeNow">
        <source>WREN_UpgradeNow</source>
        <translation>Jetzt aktualisieren</translation>
    </message>
    <message id="WREN_WindowTitle">
        <source>WREN_WindowTitle</source>
        <translation>Wren</translation>
    </message>
    <message id="WREN_InstallTitle">
        <source>WREN_InstallTitle</source>
        <translation>Software-Installation</translation>
    </message>
    <message id="WREN_Install_0">
        <source>WREN_Install_0</source>
        <translation>Wren muss seine Komponenten installieren oder aktualisieren, um mit Ihrem Telefon zu arbeiten.</translation>
    </message>
    <message id="WREN_Install_Now">
        <source>WREN_Install_Now</source>
        <translation>Jetzt installieren</translation>
    </message>
    <message id="WREN_Upgrade_Now">
        <source>WREN_Upgrade_Now</source>
        <translation>Jetzt aktualisieren</translation>
    </message>
    <message id="WREN_Installing">
        <source>WREN_Installing</source>
        <translation>Wird installiert…</translation>
    </message>
    <message id="WREN_InstallComplete">
        <source>WREN_InstallComplete</source>
        <translation>Installation abgeschlossen.</translation>
    </message>
    <message id="WREN_Close">
        <source>WREN_Close</source>
        <translation>Schließen</translation>
    </message>
    <message id="WREN_Info">
        <source>WREN_Info</source>
        <translation>Bitte warten Sie, während die Software heruntergeladen und installiert wird. Trennen Sie die Internetverbindung nicht.</translation>
    </message>
    <message id="WREN_Info_Complete">
        <source>WREN_Info_Complete</source>
        <translation>Kite ist bereit. Sie können jetzt die Software Ihres Telefons aktualisieren.</translation>
    </message>
    <message id="FINISH">
        <source>FINISH</source>
        <translation>Fertig</translation>
    </message>
    <message id="WREN_OpenKite">
        <source>WREN_OpenKite</source>
        <translation>Kite jetzt öffnen</translation>
    </message>
    <message id="WREN_SoftwareDownloading">
        <source>WREN_SoftwareDownloading</source>
        <translation>Neue Software für Wren wird heruntergeladen…</translation>
    </message>
    <message id="WREN_SoftwareThroughPackageManager">
        <source>WREN_SoftwareThroughPackageManager</source>
        <translation>Eine neuere Version von Brellix Software Update ist verfügbar. Sie wurde mit der Paketverwaltung Ihres Systems installiert: Aktualisieren Sie sie dort (zum Beispiel mit Software oder apt).</translation>
    </message>
    <message id="WREN_UpdaterNotStarted">
        <source>WREN_UpdaterNotStarted</source>
        <translation>Die neue Software konnte nicht installiert werden: %@. Wren läuft mit der installierten Version weiter und versucht es bei der nächsten Prüfung erneut.</translation>
    </message>
    <message id="WREN_SoftwareUpToDate">
        <source>WREN_SoftwareUpToDate</source>
        <translation>Ihre Software ist aktuell.</translation>
    </message>
    <message id="WREN_SoftwareDownloaded">
        <source>WREN_SoftwareDownloaded</source>
        <translation>Neue Software wurde heruntergeladen. Jetzt installieren? Wren wird während der Installation beendet.</translation>
    </message>
    <message id="WREN_PhoneInDownloadMode">
        <source>WREN_PhoneInDownloadMode</source>
        <translation>Kite hat Ihr Telefon zuletzt im Download-Modus gesehen, in dem seine Software nicht geprüft werden kann. Öffnen Sie Kite mit angeschlossenem Telefon, um es wiederherzustellen; danach kann Wren seine Software prüfen.</translation>
    </message>
    <message id="WREN_NoPhoneKnown">
        <source>WREN_NoPhoneKnown</source>
        <translation>Wren kennt noch kein Telefon. Schließen Sie Ihr Telefon an und öffnen Sie Kite einmal; danach kann Wren seine Software prüfen.</translation>
    </message>
    <message id="WREN_ServerError">
        <source>WREN_ServerError</source>
        <translation>Der Server konnte die Prüfung nicht abschließen (Fehler %@). Versuchen Sie es später erneut.</translation>
    </message>
    <message id="WREN_SoftwareDownloadingPiece">
        <source>WREN_SoftwareDownloadingPiece</source>
        <translation>%@ wird heruntergeladen (%@ von %@)…</translation>
    </message>
    <message id="WREN_SoftwareDownloadedPieces">
        <source>WREN_SoftwareDownloadedPieces</source>
        <translation>Neue Software wurde heruntergeladen: %@. Jetzt installieren? Wren wird während der Installation beendet.</translation>
    </message>
    <message id="WREN_PieceWren">
        <source>WREN_PieceWren</source>
        <translation>Wren %@</translation>
    </message>
    <message id="WREN_PieceKite">
        <source>WREN_PieceKite</source>
        <translation>Kite %@</translation>
    </message>
    <message id="WREN_PiecePhonePlugin">
        <source>WREN_PiecePhonePlugin</source>
        <translation>das Telefon-Plugin %@</translation>
    </message>
    <message id="WREN_PieceServerPlugin">
        <source>WREN_PieceServerPlugin</source>
        <translation>das Server-Plugin %@</translation>
    </message>
    <message id="WREN_PhoneAccessAsk">
        <source>WREN_PhoneAccessAsk</source>
        <translation>Ihr Telefon ist angeschlossen, aber dieser Computer erlaubt Ihnen noch keinen Zugriff darauf. Wren kann die Zugriffsregeln für Telefone installieren; dazu wird einmal das Administratorpasswort benötigt. Jetzt installieren?</translation>
    </message>
    <message id="WREN_PhoneAccessInstall">
        <source>WREN_PhoneAccessInstall</source>
        <translation>Installieren</translation>
    </message>
    <message id="WREN_PhoneAccessInstalled">
        <source>WREN_PhoneAccessInstalled</source>
        <translation>Die Zugriffsregeln sind installiert. Trennen Sie Ihr Telefon und schließen Sie es erneut an, um es zu verwenden.</translation>
    </message>
    <message id="WREN_PhoneAccessCancelled">
        <source>WREN_PhoneAccessCancelled</source>
        <translation>Die Zugriffsregeln wurden nicht installiert, weil kein Administratorpasswort eingegeben wurde. Bis dahin kann nur der Administrator das Telefon verwenden. Wren fragt beim nächsten Start erneut.</translation>
    </message>
    <message id="WREN_PhoneAccessFailed">
        <source>WREN_PhoneAccessFailed</source>
        <translation>Die Zugriffsregeln konnten nicht installiert werden (Fehler %@). Prüfen Sie die Netzwerkverbindung und versuchen Sie es beim nächsten Start von Wren erneut, oder bitten Sie Ihren Administrator, sie zu installieren.</translation>
    </message>
    <message id="WREN_PhoneAccessPackage">
        <source>WREN_PhoneAccessPackage</source>
        <translation>Ihr Telefon ist angeschlossen, aber dieser Computer erlaubt Ihnen keinen Zugriff darauf. Das installierte Paket erlaubt den Zugriff für den am Computer angemeldeten Benutzer: Trennen Sie das Telefon und schließen Sie es erneut an, oder fragen Sie Ihren Administrator.</translation>
    </message>
</context>
</TS>
