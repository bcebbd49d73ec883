<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name></name>
    <message id="MNU_Warning">
        <source>MNU_Warning</source>
        <translation>Warnung</translation>
    </message>
    <message id="MNU_Confirm">
        <source>MNU_Confirm</source>
        <translation>OK</translation>
    </message>
    <message id="MNU_Close">
        <source>MNU_Close</source>
        <translation>Schließen</translation>
    </message>
    <message id="MNU_Cancel">
        <source>MNU_Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message id="MNU_Exit">
        <source>MNU_Exit</source>
        <translation>Beenden</translation>
    </message>
    <message id="MNU_Repair">
        <source>MNU_Repair</source>
        <translation>Wiederherstellen</translation>
    </message>
    <message id="MNU_Yes">
        <source>MNU_Yes</source>
        <translation>Ja</translation>
    </message>
    <message id="MNU_No">
        <source>MNU_No</source>
        <translation>Nein</translation>
    </message>
    <message id="MNU_Next">
        <source>MNU_Next</source>
        <translation>Weiter</translation>
    </message>
    <message id="MNU_Start">
        <source>MNU_Start</source>
        <translation>Starten</translation>
    </message>
    <message id="MNU_Finish">
        <source>MNU_Finish</source>
        <translation>Fertig</translation>
    </message>
    <message id="MNU_Back">
        <source>MNU_Back</source>
        <translation>Zurück</translation>
    </message>
    <message id="MNU_Skip">
        <source>MNU_Skip</source>
        <translation>Überspringen</translation>
    </message>
    <message id="DON'T REPAIR">
        <source>DON'T REPAIR</source>
        <translation>NICHT WIEDERHERSTELLEN</translation>
    </message>
    <message id="START REPAIR">
        <source>START REPAIR</source>
        <translation>WIEDERHERSTELLUNG STARTEN</translation>
    </message>
    <message id="Kite_StatusUpgradeAvailable">
        <source>Kite_StatusUpgradeAvailable</source>
        <translation>Ein Software-Update ist verfügbar.</translation>
    </message>
    <message id="Kite_StatusUpToDate">
        <source>Kite_StatusUpToDate</source>
        <translation>Die neueste Software ist bereits installiert.</translation>
    </message>
    <message id="Kite_StatusDownloadingUpdate">
        <source>Kite_StatusDownloadingUpdate</source>
        <translation>Das Software-Update wird heruntergeladen…</translation>
    </message>
    <message id="Kite_StatusUpgrading">
        <source>Kite_StatusUpgrading</source>
        <translation>Die Software wird aktualisiert. Trennen Sie das Telefon nicht.</translation>
    </message>
    <message id="Kite_StatusUpdateSuccessful">
        <source>Kite_StatusUpdateSuccessful</source>
        <translation>Das Software-Update ist abgeschlossen. Das Telefon startet neu.</translation>
    </message>
    <message id="Kite_StatusDownloadingRepair">
        <source>Kite_StatusDownloadingRepair</source>
        <translation>Die Wiederherstellungssoftware wird heruntergeladen…</translation>
    </message>
    <message id="Kite_StatusRepairing">
        <source>Kite_StatusRepairing</source>
        <translation>Die Software wird wiederhergestellt. Trennen Sie das Telefon nicht.</translation>
    </message>
    <message id="Kite_StatusRepairSuccessful">
        <source>Kite_StatusRepairSuccessful</source>
        <translation>Die Wiederherstellung ist abgeschlossen.</translation>
    </message>
    <message id="Kite_StatusBackingUp">
        <source>Kite_StatusBackingUp</source>
        <translation>Ihre Daten werden gesichert…</translation>
    </message>
    <message id="Kite_StatusRestoring">
        <source>Kite_StatusRestoring</source>
        <translation>Ihre Daten werden zurückgespielt…</translation>
    </message>
    <message id="Kite_StatusRestoreSuccessful">
        <source>Kite_StatusRestoreSuccessful</source>
        <translation>Die Wiederherstellung ist abgeschlossen und Ihre Daten sind zurückgespielt.</translation>
    </message>
    <message id="Kite_StatusRepairUnsuccessful">
        <source>Kite_StatusRepairUnsuccessful</source>
        <translation>Wiederherstellung fehlgeschlagen</translation>
    </message>
    <message id="Kite_StatusDeviceDisconnected">
        <source>Kite_StatusDeviceDisconnected</source>
        <translation>Telefon getrennt</translation>
    </message>
    <message id="Kite_StatusReadyToRepair">
        <source>Kite_StatusReadyToRepair</source>
        <translation>Bereit, die Software des Telefons wiederherzustellen.</translation>
    </message>
    <message id="Kite_StatusReadyToRestore">
        <source>Kite_StatusReadyToRestore</source>
        <translation>Bereit, Ihre gesicherten Daten zurückzuspielen.</translation>
    </message>
    <message id="Kite_StatusRepairComplete">
        <source>Kite_StatusRepairComplete</source>
        <translation>Die Wiederherstellung dieses Telefons ist abgeschlossen.</translation>
    </message>
    <message id="MNU_RepairInfo">
        <source>MNU_RepairInfo</source>
        <translation>Die Wiederherstellung installiert die Werkssoftware des Telefons neu. Alles, was auf dem Telefon gespeichert ist, wird gelöscht. Möchten Sie fortfahren?</translation>
    </message>
    <message id="MSG_BackUpDataSelect">
        <source>MSG_BackUpDataSelect</source>
        <translation>Wählen Sie mindestens einen Eintrag zum Sichern aus.</translation>
    </message>
    <message id="MNU_CapacityWarningNew1">
        <source>MNU_CapacityWarningNew1</source>
        <translation>Nicht genug Speicherplatz auf dem Telefon</translation>
    </message>
    <message id="MNU_CapacityWarningNew2">
        <source>MNU_CapacityWarningNew2</source>
        <translation>Die Sicherung braucht %@ freien Speicherplatz auf Ihrem Computer. Geben Sie Speicherplatz frei und versuchen Sie es erneut.</translation>
    </message>
    <message id="Kite_BackupFail">
        <source>Kite_BackupFail</source>
        <translation>Die Sicherung Ihres Telefons ist fehlgeschlagen.</translation>
    </message>
    <message id="Kite_RestoreFail">
        <source>Kite_RestoreFail</source>
        <translation>Das Zurückspielen der Daten Ihres Telefons ist fehlgeschlagen.</translation>
    </message>
    <message id="Kite_UpgradeInProgress">
        <source>Kite_UpgradeInProgress</source>
        <translation>Ein Software-Update läuft. Warten Sie, bis es abgeschlossen ist.</translation>
    </message>
    <message id="Kite_RepairInProgress">
        <source>Kite_RepairInProgress</source>
        <translation>Eine Wiederherstellung läuft. Warten Sie, bis sie abgeschlossen ist.</translation>
    </message>
    <message id="MNU_DeviceDisconnectedNormal">
        <source>MNU_DeviceDisconnectedNormal</source>
        <translation>Das Telefon wurde getrennt. Schließen Sie es erneut an, um fortzufahren.</translation>
    </message>
    <message id="MNU_DeviceDisconnectedUpgrade">
        <source>MNU_DeviceDisconnectedUpgrade</source>
        <translation>Das Telefon wurde getrennt, daher wurde das Software-Update angehalten. Schließen Sie es erneut an und starten Sie das Update noch einmal.</translation>
    </message>
    <message id="MNU_DeviceDisconnectedUpgrade2">
        <source>MNU_DeviceDisconnectedUpgrade2</source>
        <translation>Das Telefon wurde getrennt, während seine Software geschrieben wurde. Schließen Sie es erneut an und stellen Sie seine Software mit der Notfall-Wiederherstellung wieder her.</translation>
    </message>
    <message id="Kite_ConnectDevice">
        <source>Kite_ConnectDevice</source>
        <translation>Schließen Sie Ihr Telefon mit seinem USB-Kabel an.</translation>
    </message>
    <message id="MNU_DeviceDeleteInfo">
        <source>MNU_DeviceDeleteInfo</source>
        <translation>Dieses Telefon aus der Liste entfernen?</translation>
    </message>
    <message id="MNU_incompletedClose">
        <source>MNU_incompletedClose</source>
        <translation>Eine Sicherung Ihres Telefons wurde noch nicht zurückgespielt. Wenn Sie jetzt beenden, wird die Sicherung gelöscht. Trotzdem beenden?</translation>
    </message>
    <message id="MNU_CancelBackup">
        <source>MNU_CancelBackup</source>
        <translation>Sicherung abbrechen</translation>
    </message>
    <message id="MNU_CancelBackupInfo">
        <source>MNU_CancelBackupInfo</source>
        <translation>Möchten Sie die Sicherung abbrechen und zurückgehen?</translation>
    </message>
    <message id="MNU_RestoreTimeout">
        <source>MNU_RestoreTimeout</source>
        <translation>Das Telefon ist nicht rechtzeitig zurückgekommen, daher konnten Ihre Daten nicht zurückgespielt werden. Schließen Sie das Telefon an, um sie zurückzuspielen.</translation>
    </message>
    <message id="MNU_LumoRunning">
        <source>MNU_LumoRunning</source>
        <translation>Lumo läuft. Beenden Sie Lumo und starten Sie Kite dann erneut.</translation>
    </message>
    <message id="MNU_FerrylinkRunning">
        <source>MNU_FerrylinkRunning</source>
        <translation>Ferrylink läuft. Beenden Sie Ferrylink und starten Sie Kite dann erneut.</translation>
    </message>
    <message id="MNU_DeviceLocked">
        <source>MNU_DeviceLocked</source>
        <translation>Das Telefon ist gesperrt. Entsperren Sie den Bildschirm und schließen Sie es dann erneut an.</translation>
    </message>
    <message id="MNU_NotAvailableDevice">
        <source>MNU_NotAvailableDevice</source>
        <translation>Dieses Telefon wird von Kite nicht unterstützt.</translation>
    </message>
    <message id="MNU_NotEnoughBattery">
        <source>MNU_NotEnoughBattery</source>
        <translation>Der Akku des Telefons ist zu schwach. Laden Sie ihn auf mindestens 15 Prozent und versuchen Sie es erneut.</translation>
    </message>
    <message id="Kite_UnexpectedError">
        <source>Kite_UnexpectedError</source>
        <translation>Ein unerwarteter Fehler ist aufgetreten (%@). Trennen Sie das Telefon, schließen Sie es erneut an und versuchen Sie es noch einmal.</translation>
    </message>
    <message id="MSG_RepairUnsuccessfulFirstAttempt">
        <source>MSG_RepairUnsuccessfulFirstAttempt</source>
        <translation>Die Wiederherstellung von %@ war nicht erfolgreich.

Ihre Daten wurden vor der Wiederherstellung gesichert. Trennen Sie %@, schließen Sie %@ erneut an und klicken Sie auf WIEDERHERSTELLUNG STARTEN, um es erneut zu versuchen; Ihre Daten werden nach einer erfolgreichen Wiederherstellung von %@ zurückgespielt.</translation>
    </message>
    <message id="MSG_RepairUnsuccessfulFirstAttemptNoBackedUp">
        <source>MSG_RepairUnsuccessfulFirstAttemptNoBackedUp</source>
        <translation>Die Wiederherstellung von %@ war nicht erfolgreich.

Trennen Sie %@, schließen Sie %@ erneut an und klicken Sie auf WIEDERHERSTELLUNG STARTEN, um es erneut zu versuchen. Zum Aufhören klicken Sie auf NICHT WIEDERHERSTELLEN; %@ bleibt unbenutzbar, bis es wiederhergestellt ist.</translation>
    </message>
    <message id="MSG_RepairUnsuccessfulMoreAttempt">
        <source>MSG_RepairUnsuccessfulMoreAttempt</source>
        <translation>Die Wiederherstellung von %@ war erneut nicht erfolgreich. Bringen Sie das Telefon zu einem Kundendienst.</translation>
    </message>
    <message id="MNU_NeedMTPMode">
        <source>MNU_NeedMTPMode</source>
        <translation>Schließen Sie das Telefon im USB-Modus „Mediendateien übertragen (MTP)“ an: Öffnen Sie die Benachrichtigungsleiste des Telefons und wählen Sie ihn aus.</translation>
    </message>
    <message id="MNU_NeedMTPModeNOS">
        <source>MNU_NeedMTPModeNOS</source>
        <translation>Schließen Sie das Telefon im USB-Modus „Dateiübertragung“ an: Wischen Sie auf dem Telefon nach unten, tippen Sie auf die USB-Benachrichtigung und wählen Sie „Dateiübertragung“.</translation>
    </message>
    <message id="MNU_LollipopFromUnderVersion">
        <source>MNU_LollipopFromUnderVersion</source>
        <translation>Dieses Update bringt das Telefon auf Android %@. Es braucht mindestens %@ freien Speicher auf dem Telefon.

Sichern Sie Ihre Daten, bevor Sie fortfahren. Mit dem Update fortfahren?</translation>
    </message>
    <message id="Kite_AppTitle">
        <source>Kite_AppTitle</source>
        <translation>Brellix Kite</translation>
    </message>
    <message id="Kite_NoDeviceTitle">
        <source>Kite_NoDeviceTitle</source>
        <translation>Schließen Sie Ihr Telefon an</translation>
    </message>
    <message id="Kite_NoDeviceInfo">
        <source>Kite_NoDeviceInfo</source>
        <translation>Schließen Sie Ihr Telefon mit seinem USB-Kabel an diesen Computer an. Kite findet es von selbst.</translation>
    </message>
    <message id="Kite_DeviceConnectedTitle">
        <source>Kite_DeviceConnectedTitle</source>
        <translation>Ihr Telefon ist angeschlossen</translation>
    </message>
    <message id="Kite_MultiDeviceTitle">
        <source>Kite_MultiDeviceTitle</source>
        <translation>Wählen Sie ein Telefon</translation>
    </message>
    <message id="Kite_CheckingUpdate">
        <source>Kite_CheckingUpdate</source>
        <translation>Ihr Telefon wird geprüft…</translation>
    </message>
    <message id="Kite_ChooseUpdate">
        <source>Kite_ChooseUpdate</source>
        <translation>Software-Update</translation>
    </message>
    <message id="Kite_ChooseUpdateInfo">
        <source>Kite_ChooseUpdateInfo</source>
        <translation>Installieren Sie die neueste Software für Ihr Telefon. Ihre Daten bleiben auf dem Telefon.</translation>
    </message>
    <message id="Kite_ChooseRepair">
        <source>Kite_ChooseRepair</source>
        <translation>Notfall-Wiederherstellung der Software</translation>
    </message>
    <message id="Kite_ChooseRepairInfo">
        <source>Kite_ChooseRepairInfo</source>
        <translation>Installieren Sie die Werkssoftware neu, wenn das Telefon nicht startet oder ein Update fehlgeschlagen ist. Das Telefon wird gelöscht; Kite bietet vorher eine Sicherung an.</translation>
    </message>
    <message id="Kite_RepairDeviceInfo">
        <source>Kite_RepairDeviceInfo</source>
        <translation>Dieses Telefon ist im Download-Modus und kann nur wiederhergestellt werden.</translation>
    </message>
    <message id="Kite_ColumnPhone">
        <source>Kite_ColumnPhone</source>
        <translation>Telefon</translation>
    </message>
    <message id="Kite_ColumnModel">
        <source>Kite_ColumnModel</source>
        <translation>Modell</translation>
    </message>
    <message id="Kite_ColumnNumber">
        <source>Kite_ColumnNumber</source>
        <translation>Telefonnummer</translation>
    </message>
    <message id="Kite_ColumnState">
        <source>Kite_ColumnState</source>
        <translation>Zustand</translation>
    </message>
    <message id="Kite_StateDownloadMode">
        <source>Kite_StateDownloadMode</source>
        <translation>Download-Modus</translation>
    </message>
    <message id="Kite_StateReady">
        <source>Kite_StateReady</source>
        <translation>Verbunden</translation>
    </message>
    <message id="Kite_StateBusy">
        <source>Kite_StateBusy</source>
        <translation>Beschäftigt</translation>
    </message>
    <message id="Kite_UpdateTitle">
        <source>Kite_UpdateTitle</source>
        <translation>Software-Update</translation>
    </message>
    <message id="Kite_RepairTitle">
        <source>Kite_RepairTitle</source>
        <translation>Notfall-Wiederherstellung der Software</translation>
    </message>
    <message id="Kite_PhoneLabel">
        <source>Kite_PhoneLabel</source>
        <translation>Telefon</translation>
    </message>
    <message id="Kite_SoftwareLabel">
        <source>Kite_SoftwareLabel</source>
        <translation>Software</translation>
    </message>
    <message id="Kite_UpdateReadyInfo">
        <source>Kite_UpdateReadyInfo</source>
        <translation>Lassen Sie das Telefon angeschlossen, bis das Update abgeschlossen ist. Es dauert einige Minuten; am Ende startet das Telefon neu.</translation>
    </message>
    <message id="Kite_RepairReadyInfo">
        <source>Kite_RepairReadyInfo</source>
        <translation>Lassen Sie das Telefon angeschlossen, bis die Wiederherstellung abgeschlossen ist. Das Telefon wird gelöscht und seine Werkssoftware installiert.</translation>
    </message>
    <message id="Kite_GoogleAccountTitle">
        <source>Kite_GoogleAccountTitle</source>
        <translation>Vor der Wiederherstellung</translation>
    </message>
    <message id="Kite_GoogleAccountNotice">
        <source>Kite_GoogleAccountNotice</source>
        <translation>Auf Ihrem Telefon läuft Android %@. Nach der Wiederherstellung fragt es nach dem Google-Konto, das vorher darauf verwendet wurde. Stellen Sie sicher, dass Sie die E-Mail-Adresse und das Passwort des Kontos kennen.</translation>
    </message>
    <message id="Kite_GoogleAccountGuidelineTitle">
        <source>Kite_GoogleAccountGuidelineTitle</source>
        <translation>Ihr Google-Konto</translation>
    </message>
    <message id="Kite_GoogleAccountGuideline">
        <source>Kite_GoogleAccountGuideline</source>
        <translation>Öffnen Sie auf dem Telefon „Einstellungen“ und dann „Konten“, um das verwendete Google-Konto zu sehen. Wenn Sie das Passwort vergessen haben, setzen Sie es auf einem anderen Gerät zurück, bevor Sie fortfahren.</translation>
    </message>
    <message id="Kite_WaitingRebootTitle">
        <source>Kite_WaitingRebootTitle</source>
        <translation>Warten auf das Telefon</translation>
    </message>
    <message id="Kite_WaitingReboot">
        <source>Kite_WaitingReboot</source>
        <translation>%@ startet neu. Lassen Sie es angeschlossen; wenn der Startbildschirm erscheint, entsperren Sie es und klicken Sie auf Weiter.</translation>
    </message>
    <message id="Kite_AlmostDoneTitle">
        <source>Kite_AlmostDoneTitle</source>
        <translation>Fast fertig</translation>
    </message>
    <message id="Kite_AlmostDone">
        <source>Kite_AlmostDone</source>
        <translation>%@ wurde neu gestartet. Klicken Sie auf Weiter, um Ihre gesicherten Daten zurückzuspielen.</translation>
    </message>
    <message id="Kite_BackupTitle">
        <source>Kite_BackupTitle</source>
        <translation>Sichern Sie Ihre Daten</translation>
    </message>
    <message id="Kite_BackupInfo">
        <source>Kite_BackupInfo</source>
        <translation>Die Wiederherstellung löscht das Telefon. Wählen Sie zuerst aus, was auf diesem Computer gesichert werden soll; es wird nach der Wiederherstellung zurückgespielt.</translation>
    </message>
    <message id="Kite_BackupLoading">
        <source>Kite_BackupLoading</source>
        <translation>Der Inhalt des Telefons wird gelesen…</translation>
    </message>
    <message id="Kite_ItemCountN" numerus="yes">
        <source>Kite_ItemCountN</source>
        <translation>
            <numerusform>%n Eintrag</numerusform>
            <numerusform>%n Einträge</numerusform>
        </translation>
    </message>
    <message id="Kite_PhoneCount" numerus="yes">
        <source>Kite_PhoneCount</source>
        <translation>
            <numerusform>%n Telefon angeschlossen</numerusform>
            <numerusform>%n Telefone angeschlossen</numerusform>
        </translation>
    </message>
    <message id="Kite_ImeiEnding">
        <source>Kite_ImeiEnding</source>
        <translation>IMEI endet auf %@</translation>
    </message>
    <message id="MNU_PersonalData">
        <source>MNU_PersonalData</source>
        <translation>Persönliche Daten</translation>
    </message>
    <message id="MNU_MediaData">
        <source>MNU_MediaData</source>
        <translation>Medien</translation>
    </message>
    <message id="MNU_SettingsData">
        <source>MNU_SettingsData</source>
        <translation>Einstellungen</translation>
    </message>
    <message id="MNU_Contact">
        <source>MNU_Contact</source>
        <translation>Kontakte</translation>
    </message>
    <message id="MNU_Schedule">
        <source>MNU_Schedule</source>
        <translation>Kalender</translation>
    </message>
    <message id="MSG_Message">
        <source>MSG_Message</source>
        <translation>Nachrichten</translation>
    </message>
    <message id="MNU_Memo">
        <source>MNU_Memo</source>
        <translation>Notizen</translation>
    </message>
    <message id="MNU_CallLog">
        <source>MNU_CallLog</source>
        <translation>Anrufliste</translation>
    </message>
    <message id="MNU_Alarm">
        <source>MNU_Alarm</source>
        <translation>Wecker</translation>
    </message>
    <message id="MNU_Image">
        <source>MNU_Image</source>
        <translation>Fotos</translation>
    </message>
    <message id="MNU_Music">
        <source>MNU_Music</source>
        <translation>Musik</translation>
    </message>
    <message id="MNU_Video">
        <source>MNU_Video</source>
        <translation>Videos</translation>
    </message>
    <message id="MNU_Docs">
        <source>MNU_Docs</source>
        <translation>Dokumente</translation>
    </message>
    <message id="MNU_Ringtone">
        <source>MNU_Ringtone</source>
        <translation>Klingeltöne</translation>
    </message>
    <message id="MNU_Wallpaper">
        <source>MNU_Wallpaper</source>
        <translation>Hintergrundbild</translation>
    </message>
    <message id="MNU_LockScreen">
        <source>MNU_LockScreen</source>
        <translation>Sperrbildschirm</translation>
    </message>
    <message id="MNU_BackupWiFiTitle">
        <source>MNU_BackupWiFiTitle</source>
        <translation>WLAN</translation>
    </message>
    <message id="MNU_Setting">
        <source>MNU_Setting</source>
        <translation>Einstellungen</translation>
    </message>
    <message id="MNU_Navigation">
        <source>MNU_Navigation</source>
        <translation>Navigation</translation>
    </message>
    <message id="MNU_Location">
        <source>MNU_Location</source>
        <translation>Standort</translation>
    </message>
    <message id="Kite_FailedTitle">
        <source>Kite_FailedTitle</source>
        <translation>Der Vorgang wurde angehalten</translation>
    </message>
    <message id="Kite_Failed">
        <source>Kite_Failed</source>
        <translation>%@ (Code %@).</translation>
    </message>
    <message id="MNU_EraseWithoutBackup">
        <source>MNU_EraseWithoutBackup</source>
        <translation>Ohne Sicherung löschen</translation>
    </message>
    <message id="MNU_SkipBackupInfo">
        <source>MNU_SkipBackupInfo</source>
        <translation>Ohne Sicherung löscht die Wiederherstellung alles, was auf dem Telefon gespeichert ist: Kontakte, Nachrichten, Anrufliste, Fotos, Musik, Videos, Dokumente, Apps und Einstellungen. Nichts davon kann zurückgeholt werden. Das Telefon ohne Sicherung löschen?</translation>
    </message>
    <message id="MNU_BackupIncompleteTitle">
        <source>MNU_BackupIncompleteTitle</source>
        <translation>Sicherung unvollständig</translation>
    </message>
    <message id="MNU_StopRepair">
        <source>MNU_StopRepair</source>
        <translation>Wiederherstellung abbrechen</translation>
    </message>
    <message id="MNU_ContinueWithoutThem">
        <source>MNU_ContinueWithoutThem</source>
        <translation>Ohne diese fortfahren</translation>
    </message>
    <message id="MNU_TryAgain">
        <source>MNU_TryAgain</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message id="MNU_BackupIncompleteInfo">
        <source>MNU_BackupIncompleteInfo</source>
        <translation>Diese Einträge konnten nicht gesichert werden: %@. Es wurde nichts gelöscht. Sie können die Sicherung erneut versuchen, die Wiederherstellung ohne diese Einträge fortsetzen (das Telefon wird gelöscht und sie gehen verloren) oder die Wiederherstellung abbrechen und das Telefon unverändert lassen.</translation>
    </message>
    <message id="MNU_EraseAnyway">
        <source>MNU_EraseAnyway</source>
        <translation>Trotzdem löschen</translation>
    </message>
    <message id="MNU_ContinueWithoutInfo">
        <source>MNU_ContinueWithoutInfo</source>
        <translation>Die Wiederherstellung löscht alles, was auf dem Telefon gespeichert ist. Diese Einträge sind nicht in der Sicherung enthalten und gehen verloren: %@. Das Telefon trotzdem löschen?</translation>
    </message>
    <message id="MNU_EraseAfterBackupInfo">
        <source>MNU_EraseAfterBackupInfo</source>
        <translation>Die Sicherung ist abgeschlossen: %@. Die Wiederherstellung löscht jetzt alles, was auf dem Telefon gespeichert ist. Nicht in der Sicherung enthalten und nach dem Löschen verloren: %@. Die Wiederherstellung starten?</translation>
    </message>
    <message id="MNU_NotCoveredByBackup">
        <source>MNU_NotCoveredByBackup</source>
        <translation>Apps und ihre Daten, Konten sowie alle Dateien außerhalb der gesicherten Einträge</translation>
    </message>
    <message id="MNU_BackupDisconnected">
        <source>MNU_BackupDisconnected</source>
        <translation>Das Telefon wurde während der Sicherung getrennt. Es wurde nichts gelöscht und die Wiederherstellung wurde abgebrochen. Schließen Sie das Telefon erneut an und starten Sie die Wiederherstellung noch einmal.</translation>
    </message>
    <message id="MNU_BackupStopped">
        <source>MNU_BackupStopped</source>
        <translation>Die Sicherung wurde abgebrochen. Es wurde nichts gelöscht und die Wiederherstellung wurde beendet. Starten Sie die Wiederherstellung erneut, wenn Sie bereit sind.</translation>
    </message>
    <message id="MNU_RestoreIncomplete">
        <source>MNU_RestoreIncomplete</source>
        <translation>Nicht alle Daten konnten auf das Telefon zurückgespielt werden. Die Sicherung bleibt auf diesem Computer erhalten (%@). Schließen Sie das Telefon an, dann bietet Kite das Zurückspielen erneut an.</translation>
    </message>
    <message id="MNU_RestoreDisconnected">
        <source>MNU_RestoreDisconnected</source>
        <translation>Das Telefon wurde während des Zurückspielens getrennt. Die Sicherung bleibt auf diesem Computer erhalten (%@). Schließen Sie das Telefon erneut an, dann bietet Kite das Zurückspielen erneut an.</translation>
    </message>
    <message id="MNU_PendingRestoreTitle">
        <source>MNU_PendingRestoreTitle</source>
        <translation>Ihre Daten zurückspielen</translation>
    </message>
    <message id="MNU_RestoreNow">
        <source>MNU_RestoreNow</source>
        <translation>Zurückspielen</translation>
    </message>
    <message id="MNU_Later">
        <source>MNU_Later</source>
        <translation>Später</translation>
    </message>
    <message id="MNU_PendingRestoreInfo">
        <source>MNU_PendingRestoreInfo</source>
        <translation>Kite bewahrt eine Sicherung von %@ (erstellt am %@) auf, die noch nicht auf das Telefon zurückgespielt wurde. Jetzt zurückspielen?</translation>
    </message>
    <message id="MNU_UnfinishedRestoreInfo">
        <source>MNU_UnfinishedRestoreInfo</source>
        <translation>Das Zurückspielen der Sicherung von %@ (erstellt am %@) wurde nicht beendet. Noch nicht wieder auf dem Telefon: %@. Beim Zurückspielen wird das Fehlende ergänzt; Dateien auf dem Telefon, die sich von der Sicherung unterscheiden, bleiben unverändert. Jetzt zurückspielen?</translation>
    </message>
    <message id="MNU_RestoreKeptTitle">
        <source>MNU_RestoreKeptTitle</source>
        <translation>Einige Dateien wurden beibehalten</translation>
    </message>
    <message id="MNU_RestoreKeptChanged">
        <source>MNU_RestoreKeptChanged</source>
        <translation>Dateien auf dem Telefon unterscheiden sich von der Sicherung (seitdem geändert oder hinzugefügt) und wurden unverändert beibehalten (insgesamt %@): %@. Die Sicherung mit ihren früheren Fassungen bleibt auf diesem Computer (%@). Die Dateien des Telefons behalten oder durch die Fassungen der Sicherung ersetzen?</translation>
    </message>
    <message id="MNU_BackupNoSpace">
        <source>MNU_BackupNoSpace</source>
        <translation>Die Sicherung braucht %@ auf dem Datenträger mit %@; frei sind nur %@. Es wurde nichts kopiert und nichts auf dem Telefon verändert. Schaffen Sie Platz auf diesem Computer und starten Sie die Wiederherstellung dann erneut.</translation>
    </message>
    <message id="MNU_KeepPhoneFiles">
        <source>MNU_KeepPhoneFiles</source>
        <translation>Dateien des Telefons behalten</translation>
    </message>
    <message id="MNU_ReplaceWithBackup">
        <source>MNU_ReplaceWithBackup</source>
        <translation>Durch die Sicherung ersetzen</translation>
    </message>
    <message id="Kite_PhoneInUse">
        <source>Kite_PhoneInUse</source>
        <translation>Ein anderes Programm arbeitet gerade mit diesem Telefon (%@). Dieses Programm hat am Telefon nichts verändert. Warten Sie, bis das andere Programm fertig ist, und versuchen Sie es dann erneut.</translation>
    </message>
    <message id="Kite_ResultNextPlugInAndStart">
        <source>Kite_ResultNextPlugInAndStart</source>
        <translation>Schließen Sie das Telefon wieder an und starten Sie das Update erneut: Der Download wird dort fortgesetzt, wo er angehalten hat.</translation>
    </message>
    <message id="Kite_ResultNextRecoverAgain">
        <source>Kite_ResultNextRecoverAgain</source>
        <translation>Lassen Sie das Telefon angeschlossen und wählen Sie „Erneut versuchen“.</translation>
    </message>
    <message id="Kite_ResultNextRecoverAgainInternet">
        <source>Kite_ResultNextRecoverAgainInternet</source>
        <translation>Prüfen Sie die Internetverbindung, lassen Sie das Telefon angeschlossen und wählen Sie „Erneut versuchen“: Der Download wird dort fortgesetzt, wo er angehalten hat.</translation>
    </message>
    <message id="Kite_ResultNextReplugRecoverAgain">
        <source>Kite_ResultNextReplugRecoverAgain</source>
        <translation>Ziehen Sie das USB-Kabel des Telefons ab, schließen Sie es wieder an und wählen Sie „Erneut versuchen“.</translation>
    </message>
    <message id="Kite_ResultPhoneDisconnected">
        <source>Kite_ResultPhoneDisconnected</source>
        <translation>Das Telefon wurde getrennt, bevor die neue Software geschrieben wurde.</translation>
    </message>
    <message id="Kite_ResultPhoneStillInDownloadMode">
        <source>Kite_ResultPhoneStillInDownloadMode</source>
        <translation>Ihr Telefon ist noch im Download-Modus und kann erst normal starten, wenn seine Software geschrieben ist. Dieser Versuch hat daran nichts verändert.</translation>
    </message>
    <message id="Kite_ResultRecoveryDownloadFailed">
        <source>Kite_ResultRecoveryDownloadFailed</source>
        <translation>Die Software des Telefons konnte nicht heruntergeladen werden: Die Verbindung zum Server ist abgebrochen oder der Server hat den Download abgelehnt.</translation>
    </message>
    <message id="Kite_ResultRecoveryFailed">
        <source>Kite_ResultRecoveryFailed</source>
        <translation>Die Wiederherstellung wurde nicht abgeschlossen</translation>
    </message>
    <message id="Kite_ResultRecoveryPrepareFailed">
        <source>Kite_ResultRecoveryPrepareFailed</source>
        <translation>Die heruntergeladene Software konnte nicht für Ihr Telefon vorbereitet werden. Auf das Telefon wurde nichts geschrieben.</translation>
    </message>
    <message id="Kite_ResultRecoveryStartFailed">
        <source>Kite_ResultRecoveryStartFailed</source>
        <translation>Kite konnte nicht beginnen, die Software auf Ihr Telefon zu schreiben. Auf das Telefon wurde nichts geschrieben.</translation>
    </message>
    <message id="Kite_ResultUpdateStopped">
        <source>Kite_ResultUpdateStopped</source>
        <translation>Das Update wurde angehalten</translation>
    </message>
    <message id="Kite_ResultRecoveryPhoneUnchanged">
        <source>Kite_ResultRecoveryPhoneUnchanged</source>
        <translation>Auf Ihr Telefon wurde nichts geschrieben: Es startet normal und enthält weiterhin seine Daten. Eine für diese Wiederherstellung erstellte Sicherung bleibt auf diesem Computer.</translation>
    </message>
    <message id="MNU_PartialBackupTitle">
        <source>MNU_PartialBackupTitle</source>
        <translation>Unvollständige Sicherung</translation>
    </message>
    <message id="MNU_Keep">
        <source>MNU_Keep</source>
        <translation>Behalten</translation>
    </message>
    <message id="MNU_Remove">
        <source>MNU_Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message id="MNU_PartialBackupInfo">
        <source>MNU_PartialBackupInfo</source>
        <translation>Kite hat eine Sicherung von %@ gefunden, die %@ begonnen und nie abgeschlossen wurde (%@). Mit ihr kann das Telefon nicht wiederhergestellt werden, und das Telefon enthält seine Daten noch. Entfernen (dies löscht die unvollständige Sicherung von diesem Computer; das Telefon bleibt unverändert) oder behalten?</translation>
    </message>
    <message id="MNU_StopAndExit">
        <source>MNU_StopAndExit</source>
        <translation>Abbrechen und beenden</translation>
    </message>
    <message id="MNU_QuitDuringBackup">
        <source>MNU_QuitDuringBackup</source>
        <translation>Eine Sicherung läuft. Wenn Sie beenden, wird die Sicherung abgebrochen, nichts wird gelöscht und die Wiederherstellung wird nicht fortgesetzt. Die Sicherung abbrechen und beenden?</translation>
    </message>
    <message id="MNU_QuitDuringRestore">
        <source>MNU_QuitDuringRestore</source>
        <translation>Das Zurückspielen läuft. Wenn Sie beenden, wird das Zurückspielen abgebrochen und die Sicherung bleibt auf diesem Computer; Kite bietet das Zurückspielen beim nächsten Mal erneut an. Das Zurückspielen abbrechen und beenden?</translation>
    </message>
    <message id="MNU_EarlierBackup">
        <source>MNU_EarlierBackup</source>
        <translation>die zuvor für diese Wiederherstellung erstellte Sicherung</translation>
    </message>
    <message id="Kite_StatusReconnecting">
        <source>Kite_StatusReconnecting</source>
        <translation>Die Verbindung zum Server ist abgebrochen. Kite verbindet sich neu, um den Download fortzusetzen…</translation>
    </message>
    <message id="Kite_StepDownload">
        <source>Kite_StepDownload</source>
        <translation>Herunterladen</translation>
    </message>
    <message id="Kite_StepPrepare">
        <source>Kite_StepPrepare</source>
        <translation>Vorbereiten</translation>
    </message>
    <message id="Kite_StepSwitch">
        <source>Kite_StepSwitch</source>
        <translation>Telefon umschalten</translation>
    </message>
    <message id="Kite_StepWrite">
        <source>Kite_StepWrite</source>
        <translation>Software schreiben</translation>
    </message>
    <message id="Kite_StepRestart">
        <source>Kite_StepRestart</source>
        <translation>Neustart</translation>
    </message>
    <message id="Kite_ActionTryAgain">
        <source>Kite_ActionTryAgain</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message id="Kite_ActionRecover">
        <source>Kite_ActionRecover</source>
        <translation>Telefon wiederherstellen</translation>
    </message>
    <message id="Kite_ActionClose">
        <source>Kite_ActionClose</source>
        <translation>Schließen</translation>
    </message>
    <message id="Kite_ResultFailedStep">
        <source>Kite_ResultFailedStep</source>
        <translation>Fehlgeschlagener Schritt: %@.</translation>
    </message>
    <message id="Kite_ResultUpdateFailed">
        <source>Kite_ResultUpdateFailed</source>
        <translation>Das Update ist fehlgeschlagen</translation>
    </message>
    <message id="Kite_ResultUpdateCancelled">
        <source>Kite_ResultUpdateCancelled</source>
        <translation>Das Update wurde abgebrochen</translation>
    </message>
    <message id="Kite_ResultUpdateSucceeded">
        <source>Kite_ResultUpdateSucceeded</source>
        <translation>Das Update ist abgeschlossen</translation>
    </message>
    <message id="Kite_ResultDownloadFailed">
        <source>Kite_ResultDownloadFailed</source>
        <translation>Die neue Software konnte nicht heruntergeladen werden: Die Verbindung zum Server ist abgebrochen oder der Server hat den Download abgelehnt.</translation>
    </message>
    <message id="Kite_ResultPrepareFailed">
        <source>Kite_ResultPrepareFailed</source>
        <translation>Die heruntergeladene Software konnte nicht für Ihr Telefon vorbereitet werden. Der beschädigte Download wurde entfernt.</translation>
    </message>
    <message id="Kite_ResultSwitchFailed">
        <source>Kite_ResultSwitchFailed</source>
        <translation>Ihr Telefon konnte nicht in den Update-Modus umgeschaltet werden.</translation>
    </message>
    <message id="Kite_ResultWriteFailed">
        <source>Kite_ResultWriteFailed</source>
        <translation>Das Schreiben der neuen Software auf Ihr Telefon ist fehlgeschlagen: Das Telefon hat nicht mehr geantwortet oder einen Fehler gemeldet.</translation>
    </message>
    <message id="Kite_ResultWriteStalled">
        <source>Kite_ResultWriteStalled</source>
        <translation>Das Schreiben der neuen Software auf Ihr Telefon kam nicht mehr voran und wurde beendet.</translation>
    </message>
    <message id="Kite_ResultDownloadCancelled">
        <source>Kite_ResultDownloadCancelled</source>
        <translation>Sie haben den Download angehalten.</translation>
    </message>
    <message id="Kite_ResultUpdateWritten">
        <source>Kite_ResultUpdateWritten</source>
        <translation>Die neue Software wurde auf Ihr Telefon geschrieben.</translation>
    </message>
    <message id="Kite_ResultPhoneUnchanged">
        <source>Kite_ResultPhoneUnchanged</source>
        <translation>Auf Ihrem Telefon wurde nichts verändert: Es behält seine aktuelle Software und alle seine Daten.</translation>
    </message>
    <message id="Kite_ResultPhoneNeedsRecovery">
        <source>Kite_ResultPhoneNeedsRecovery</source>
        <translation>Ihr Telefon ist im Download-Modus geblieben und kann erst wieder normal starten, wenn seine Software neu geschrieben ist. Die Wiederherstellung schreibt die Software neu; nicht gesicherte Daten können verloren gehen.</translation>
    </message>
    <message id="Kite_ResultPhoneRestarting">
        <source>Kite_ResultPhoneRestarting</source>
        <translation>Ihr Telefon startet mit der neuen Software neu; Ihre Daten bleiben darauf. Der erste Start kann einige Minuten dauern.</translation>
    </message>
    <message id="Kite_ResultNextCheckInternet">
        <source>Kite_ResultNextCheckInternet</source>
        <translation>Prüfen Sie Ihre Internetverbindung und wählen Sie dann „Erneut versuchen“: Der Download wird dort fortgesetzt, wo er angehalten hat.</translation>
    </message>
    <message id="Kite_ResultNextTryAgain">
        <source>Kite_ResultNextTryAgain</source>
        <translation>Lassen Sie Ihr Telefon angeschlossen und wählen Sie „Erneut versuchen“.</translation>
    </message>
    <message id="Kite_ResultNextRestartPhone">
        <source>Kite_ResultNextRestartPhone</source>
        <translation>Starten Sie Ihr Telefon neu, schließen Sie es erneut an und wählen Sie „Erneut versuchen“.</translation>
    </message>
    <message id="Kite_ResultNextRecover">
        <source>Kite_ResultNextRecover</source>
        <translation>Lassen Sie Ihr Telefon angeschlossen (wurde es getrennt, schließen Sie es wieder an: es startet im Download-Modus) und wählen Sie „Telefon wiederherstellen“.</translation>
    </message>
    <message id="Kite_ResultNextResume">
        <source>Kite_ResultNextResume</source>
        <translation>Der bereits heruntergeladene Teil bleibt erhalten: „Erneut versuchen“ setzt dort fort.</translation>
    </message>
    <message id="Kite_ResultNextWaitForPhone">
        <source>Kite_ResultNextWaitForPhone</source>
        <translation>Lassen Sie Ihr Telefon angeschlossen, bis es seinen Startbildschirm zeigt, und wählen Sie dann „Schließen“.</translation>
    </message>
    <message id="Kite_ResultPhoneNotBackTitle">
        <source>Kite_ResultPhoneNotBackTitle</source>
        <translation>Ihr Telefon hat sich nicht zurückgemeldet</translation>
    </message>
    <message id="Kite_ResultPhoneNotBack">
        <source>Kite_ResultPhoneNotBack</source>
        <translation>Die neue Software wurde geschrieben, aber Ihr Telefon wurde innerhalb von 20 Minuten nach dem Neustart nicht wieder erkannt.</translation>
    </message>
    <message id="Kite_ResultPhoneNotBackMeaning">
        <source>Kite_ResultPhoneNotBackMeaning</source>
        <translation>Das Telefon startet vielleicht noch oder ist beim Starten stehen geblieben. Kite hat nichts weiter darauf geschrieben; Ihre Daten bleiben auf dem Telefon, sofern es nicht wiederhergestellt werden muss.</translation>
    </message>
    <message id="Kite_ResultNextReconnectPhone">
        <source>Kite_ResultNextReconnectPhone</source>
        <translation>Trennen Sie das Telefon, halten Sie die Ein-/Aus-Taste gedrückt, bis es neu startet, und schließen Sie es wieder an. Startet es im Download-Modus, bietet Kite die Wiederherstellung an.</translation>
    </message>
</context>
</TS>
