<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="MNU_Warning">
        <source>MNU_Warning</source>
        <translation>Warning</translation>
    </message>
    <message id="MNU_Confirm">
        <source>MNU_Confirm</source>
        <translation>OK</translation>
    </message>
    <message id="MNU_Close">
        <source>MNU_Close</source>
        <translation>Close</translation>
    </message>
    <message id="MNU_Cancel">
        <source>MNU_Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="MNU_Exit">
        <source>MNU_Exit</source>
        <translation>Exit</translation>
    </message>
    <message id="MNU_Repair">
        <source>MNU_Repair</source>
        <translation>Repair</translation>
    </message>
    <message id="MNU_Yes">
        <source>MNU_Yes</source>
        <translation>Yes</translation>
    </message>
    <message id="MNU_No">
        <source>MNU_No</source>
        <translation>No</translation>
    </message>
    <message id="MNU_Next">
        <source>MNU_Next</source>
        <translation>Next</translation>
    </message>
    <message id="MNU_Start">
        <source>MNU_Start</source>
        <translation>Start</translation>
    </message>
    <message id="MNU_Finish">
        <source>MNU_Finish</source>
        <translation>Finish</translation>
    </message>
    <message id="MNU_Back">
        <source>MNU_Back</source>
        <translation>Back</translation>
    </message>
    <message id="MNU_Skip">
        <source>MNU_Skip</source>
        <translation>Skip</translation>
    </message>
    <message id="DON'T REPAIR">
        <source>DON'T REPAIR</source>
        <translation>DON'T REPAIR</translation>
    </message>
    <message id="START REPAIR">
        <source>START REPAIR</source>
        <translation>START REPAIR</translation>
    </message>
    <message id="Kite_StatusUpgradeAvailable">
        <source>Kite_StatusUpgradeAvailable</source>
        <translation>A software update is available.</translation>
    </message>
    <message id="Kite_StatusUpToDate">
        <source>Kite_StatusUpToDate</source>
        <translation>The latest software is already installed.</translation>
    </message>
    <message id="Kite_StatusDownloadingUpdate">
        <source>Kite_StatusDownloadingUpdate</source>
        <translation>Downloading the software update…</translation>
    </message>
    <message id="Kite_StatusUpgrading">
        <source>Kite_StatusUpgrading</source>
        <translation>Updating the software. Do not disconnect the phone.</translation>
    </message>
    <message id="Kite_StatusUpdateSuccessful">
        <source>Kite_StatusUpdateSuccessful</source>
        <translation>The software update is complete. The phone restarts.</translation>
    </message>
    <message id="Kite_StatusDownloadingRepair">
        <source>Kite_StatusDownloadingRepair</source>
        <translation>Downloading the recovery software…</translation>
    </message>
    <message id="Kite_StatusRepairing">
        <source>Kite_StatusRepairing</source>
        <translation>Recovering the software. Do not disconnect the phone.</translation>
    </message>
    <message id="Kite_StatusRepairSuccessful">
        <source>Kite_StatusRepairSuccessful</source>
        <translation>The recovery is complete.</translation>
    </message>
    <message id="Kite_StatusBackingUp">
        <source>Kite_StatusBackingUp</source>
        <translation>Backing up your data…</translation>
    </message>
    <message id="Kite_StatusRestoring">
        <source>Kite_StatusRestoring</source>
        <translation>Restoring your data…</translation>
    </message>
    <message id="Kite_StatusRestoreSuccessful">
        <source>Kite_StatusRestoreSuccessful</source>
        <translation>The recovery is complete and your data is restored.</translation>
    </message>
    <message id="Kite_StatusRepairUnsuccessful">
        <source>Kite_StatusRepairUnsuccessful</source>
        <translation>Recovery Unsuccessful</translation>
    </message>
    <message id="Kite_StatusDeviceDisconnected">
        <source>Kite_StatusDeviceDisconnected</source>
        <translation>Phone Disconnected</translation>
    </message>
    <message id="Kite_StatusReadyToRepair">
        <source>Kite_StatusReadyToRepair</source>
        <translation>Ready to recover the phone's software.</translation>
    </message>
    <message id="Kite_StatusReadyToRestore">
        <source>Kite_StatusReadyToRestore</source>
        <translation>Ready to restore your backed-up data.</translation>
    </message>
    <message id="Kite_StatusRepairComplete">
        <source>Kite_StatusRepairComplete</source>
        <translation>The recovery of this phone is complete.</translation>
    </message>
    <message id="MNU_RepairInfo">
        <source>MNU_RepairInfo</source>
        <translation>Recovery installs the phone's factory software again. Everything stored on the phone is erased. Do you want to continue?</translation>
    </message>
    <message id="MSG_BackUpDataSelect">
        <source>MSG_BackUpDataSelect</source>
        <translation>Select at least one item to back up.</translation>
    </message>
    <message id="MNU_CapacityWarningNew1">
        <source>MNU_CapacityWarningNew1</source>
        <translation>Not Enough Space on the Phone</translation>
    </message>
    <message id="MNU_CapacityWarningNew2">
        <source>MNU_CapacityWarningNew2</source>
        <translation>The backup needs %@ of free space on your computer. Free some space and try again.</translation>
    </message>
    <message id="Kite_BackupFail">
        <source>Kite_BackupFail</source>
        <translation>The backup of your phone failed.</translation>
    </message>
    <message id="Kite_RestoreFail">
        <source>Kite_RestoreFail</source>
        <translation>The restore of your phone's data failed.</translation>
    </message>
    <message id="Kite_PhoneInUse">
        <source>Kite_PhoneInUse</source>
        <translation>Another program is working on this phone (%@). Nothing was changed on the phone by this one. Wait until the other program has finished, then try again.</translation>
    </message>
    <message id="Kite_UpgradeInProgress">
        <source>Kite_UpgradeInProgress</source>
        <translation>A software update is in progress. Wait until it is complete.</translation>
    </message>
    <message id="Kite_RepairInProgress">
        <source>Kite_RepairInProgress</source>
        <translation>A recovery is in progress. Wait until it is complete.</translation>
    </message>
    <message id="MNU_DeviceDisconnectedNormal">
        <source>MNU_DeviceDisconnectedNormal</source>
        <translation>The phone was disconnected. Connect it again to continue.</translation>
    </message>
    <message id="MNU_DeviceDisconnectedUpgrade">
        <source>MNU_DeviceDisconnectedUpgrade</source>
        <translation>The phone was disconnected, so the software update stopped. Connect it again and start the update again.</translation>
    </message>
    <message id="MNU_DeviceDisconnectedUpgrade2">
        <source>MNU_DeviceDisconnectedUpgrade2</source>
        <translation>The phone was disconnected while its software was being written. Connect it again and use Emergency Recovery to restore its software.</translation>
    </message>
    <message id="Kite_ConnectDevice">
        <source>Kite_ConnectDevice</source>
        <translation>Connect your phone with its USB cable.</translation>
    </message>
    <message id="MNU_DeviceDeleteInfo">
        <source>MNU_DeviceDeleteInfo</source>
        <translation>Remove this phone from the list?</translation>
    </message>
    <message id="MNU_incompletedClose">
        <source>MNU_incompletedClose</source>
        <translation>A backup of your phone has not been restored yet. It stays on this computer, and Kite offers to restore it the next time you connect the phone. Exit now?</translation>
    </message>
    <message id="MNU_CancelBackup">
        <source>MNU_CancelBackup</source>
        <translation>Cancel Backup</translation>
    </message>
    <message id="MNU_CancelBackupInfo">
        <source>MNU_CancelBackupInfo</source>
        <translation>Do you want to cancel the backup and go back?</translation>
    </message>
    <message id="MNU_RestoreTimeout">
        <source>MNU_RestoreTimeout</source>
        <translation>The phone did not come back in time, so your data could not be restored. Connect the phone to restore it.</translation>
    </message>
    <message id="MNU_LumoRunning">
        <source>MNU_LumoRunning</source>
        <translation>Lumo is running. Quit Lumo, then start Kite again.</translation>
    </message>
    <message id="MNU_FerrylinkRunning">
        <source>MNU_FerrylinkRunning</source>
        <translation>Ferrylink is running. Quit Ferrylink, then start Kite again.</translation>
    </message>
    <message id="MNU_DeviceLocked">
        <source>MNU_DeviceLocked</source>
        <translation>The phone is locked. Unlock its screen, then connect it again.</translation>
    </message>
    <message id="MNU_NotAvailableDevice">
        <source>MNU_NotAvailableDevice</source>
        <translation>This phone is not supported by Kite.</translation>
    </message>
    <message id="MNU_NotEnoughBattery">
        <source>MNU_NotEnoughBattery</source>
        <translation>The phone's battery is too low. Charge it to at least 15 percent and try again.</translation>
    </message>
    <message id="Kite_UnexpectedError">
        <source>Kite_UnexpectedError</source>
        <translation>An unexpected error occurred (%@). Disconnect the phone, connect it again and try again.</translation>
    </message>
    <message id="MSG_RepairUnsuccessfulFirstAttempt">
        <source>MSG_RepairUnsuccessfulFirstAttempt</source>
        <translation>The recovery of %@ was not successful.

Your data was backed up before the recovery. Disconnect %@, then connect %@ again and click START REPAIR to try again (the factory software is installed again and everything on the phone is erased); your data is restored after a successful recovery of %@.</translation>
    </message>
    <message id="MSG_RepairUnsuccessfulFirstAttemptNoBackedUp">
        <source>MSG_RepairUnsuccessfulFirstAttemptNoBackedUp</source>
        <translation>The recovery of %@ was not successful.

Disconnect %@, then connect %@ again and click START REPAIR to try again (everything on the phone is erased). To stop, click DON'T REPAIR; %@ stays unusable until it is recovered.</translation>
    </message>
    <message id="MSG_RepairUnsuccessfulMoreAttempt">
        <source>MSG_RepairUnsuccessfulMoreAttempt</source>
        <translation>The recovery of %@ was not successful again. Take the phone to a service centre.</translation>
    </message>
    <message id="MNU_NeedMTPMode">
        <source>MNU_NeedMTPMode</source>
        <translation>Connect the phone in the "Transferring media files (MTP)" USB mode: open the notification panel on the phone and choose it.</translation>
    </message>
    <message id="MNU_NeedMTPModeNOS">
        <source>MNU_NeedMTPModeNOS</source>
        <translation>Connect the phone in the "File Transfer" USB mode: swipe down on the phone, tap the USB notification and choose File Transfer.</translation>
    </message>
    <message id="MNU_LollipopFromUnderVersion">
        <source>MNU_LollipopFromUnderVersion</source>
        <translation>This update moves the phone to Android %@. It needs at least %@ of free storage on the phone.

Back up your data before you continue. Continue with the update?</translation>
    </message>
    <message id="Kite_AppTitle">
        <source>Kite_AppTitle</source>
        <translation>Brellix Kite</translation>
    </message>
    <message id="Kite_NoDeviceTitle">
        <source>Kite_NoDeviceTitle</source>
        <translation>Connect your phone</translation>
    </message>
    <message id="Kite_NoDeviceInfo">
        <source>Kite_NoDeviceInfo</source>
        <translation>Connect your phone to this computer with its USB cable. Kite finds it by itself.</translation>
    </message>
    <message id="Kite_DeviceConnectedTitle">
        <source>Kite_DeviceConnectedTitle</source>
        <translation>Your phone is connected</translation>
    </message>
    <message id="Kite_MultiDeviceTitle">
        <source>Kite_MultiDeviceTitle</source>
        <translation>Choose a phone</translation>
    </message>
    <message id="Kite_CheckingUpdate">
        <source>Kite_CheckingUpdate</source>
        <translation>Checking your phone…</translation>
    </message>
    <message id="Kite_ChooseUpdate">
        <source>Kite_ChooseUpdate</source>
        <translation>Software update</translation>
    </message>
    <message id="Kite_ChooseUpdateInfo">
        <source>Kite_ChooseUpdateInfo</source>
        <translation>Install the newest software for your phone. Your data stays on the phone.</translation>
    </message>
    <message id="Kite_ChooseRepair">
        <source>Kite_ChooseRepair</source>
        <translation>Emergency software recovery</translation>
    </message>
    <message id="Kite_ChooseRepairInfo">
        <source>Kite_ChooseRepairInfo</source>
        <translation>Install the factory software again when the phone does not start or an update failed. The phone is erased; Kite offers a backup first.</translation>
    </message>
    <message id="Kite_RepairDeviceInfo">
        <source>Kite_RepairDeviceInfo</source>
        <translation>This phone is in download mode and can only be recovered.</translation>
    </message>
    <message id="Kite_ColumnPhone">
        <source>Kite_ColumnPhone</source>
        <translation>Phone</translation>
    </message>
    <message id="Kite_ColumnModel">
        <source>Kite_ColumnModel</source>
        <translation>Model</translation>
    </message>
    <message id="Kite_ColumnNumber">
        <source>Kite_ColumnNumber</source>
        <translation>Phone number</translation>
    </message>
    <message id="Kite_ColumnState">
        <source>Kite_ColumnState</source>
        <translation>State</translation>
    </message>
    <message id="Kite_StateDownloadMode">
        <source>Kite_StateDownloadMode</source>
        <translation>Download mode</translation>
    </message>
    <message id="Kite_StateReady">
        <source>Kite_StateReady</source>
        <translation>Connected</translation>
    </message>
    <message id="Kite_StateBusy">
        <source>Kite_StateBusy</source>
        <translation>Busy</translation>
    </message>
    <message id="Kite_UpdateTitle">
        <source>Kite_UpdateTitle</source>
        <translation>Software update</translation>
    </message>
    <message id="Kite_RepairTitle">
        <source>Kite_RepairTitle</source>
        <translation>Emergency software recovery</translation>
    </message>
    <message id="Kite_PhoneLabel">
        <source>Kite_PhoneLabel</source>
        <translation>Phone</translation>
    </message>
    <message id="Kite_SoftwareLabel">
        <source>Kite_SoftwareLabel</source>
        <translation>Software</translation>
    </message>
    <message id="Kite_UpdateReadyInfo">
        <source>Kite_UpdateReadyInfo</source>
        <translation>Keep the phone connected until the update is complete. It takes a few minutes; the phone restarts at the end.</translation>
    </message>
    <message id="Kite_RepairReadyInfo">
        <source>Kite_RepairReadyInfo</source>
        <translation>Keep the phone connected until the recovery is complete. The phone is erased and its factory software is installed.</translation>
    </message>
    <message id="Kite_GoogleAccountTitle">
        <source>Kite_GoogleAccountTitle</source>
        <translation>Before the recovery</translation>
    </message>
    <message id="Kite_GoogleAccountNotice">
        <source>Kite_GoogleAccountNotice</source>
        <translation>Your phone runs Android %@. After the recovery it asks for the Google account that was used on it before. Make sure you know the account's e-mail address and password.</translation>
    </message>
    <message id="Kite_GoogleAccountGuidelineTitle">
        <source>Kite_GoogleAccountGuidelineTitle</source>
        <translation>Your Google account</translation>
    </message>
    <message id="Kite_GoogleAccountGuideline">
        <source>Kite_GoogleAccountGuideline</source>
        <translation>On the phone, open Settings, then Accounts, to see the Google account in use. If you forgot its password, reset it on another device before you continue.</translation>
    </message>
    <message id="Kite_WaitingRebootTitle">
        <source>Kite_WaitingRebootTitle</source>
        <translation>Waiting for the phone</translation>
    </message>
    <message id="Kite_WaitingReboot">
        <source>Kite_WaitingReboot</source>
        <translation>%@ is restarting. Keep it connected; when the home screen appears, unlock it and click Next.</translation>
    </message>
    <message id="Kite_AlmostDoneTitle">
        <source>Kite_AlmostDoneTitle</source>
        <translation>Almost done</translation>
    </message>
    <message id="Kite_AlmostDone">
        <source>Kite_AlmostDone</source>
        <translation>%@ has restarted. Click Next to restore your backed-up data.</translation>
    </message>
    <message id="Kite_BackupTitle">
        <source>Kite_BackupTitle</source>
        <translation>Back up your data</translation>
    </message>
    <message id="Kite_BackupInfo">
        <source>Kite_BackupInfo</source>
        <translation>The recovery erases the phone. Choose what to back up to this computer first; it is put back after the recovery.</translation>
    </message>
    <message id="Kite_BackupLoading">
        <source>Kite_BackupLoading</source>
        <translation>Reading what the phone holds…</translation>
    </message>
    <message id="Kite_ItemCountN" numerus="yes">
        <source>Kite_ItemCountN</source>
        <translation>
            <numerusform>%n item</numerusform>
            <numerusform>%n items</numerusform>
        </translation>
    </message>
    <message id="Kite_PhoneCount" numerus="yes">
        <source>Kite_PhoneCount</source>
        <translation>
            <numerusform>%n phone connected</numerusform>
            <numerusform>%n phones connected</numerusform>
        </translation>
    </message>
    <message id="Kite_ImeiEnding">
        <source>Kite_ImeiEnding</source>
        <translation>IMEI ending %@</translation>
    </message>
    <message id="MNU_PersonalData">
        <source>MNU_PersonalData</source>
        <translation>Personal data</translation>
    </message>
    <message id="MNU_MediaData">
        <source>MNU_MediaData</source>
        <translation>Media</translation>
    </message>
    <message id="MNU_SettingsData">
        <source>MNU_SettingsData</source>
        <translation>Settings</translation>
    </message>
    <message id="MNU_Contact">
        <source>MNU_Contact</source>
        <translation>Contacts</translation>
    </message>
    <message id="MNU_Schedule">
        <source>MNU_Schedule</source>
        <translation>Calendar</translation>
    </message>
    <message id="MSG_Message">
        <source>MSG_Message</source>
        <translation>Messages</translation>
    </message>
    <message id="MNU_Memo">
        <source>MNU_Memo</source>
        <translation>Memo</translation>
    </message>
    <message id="MNU_CallLog">
        <source>MNU_CallLog</source>
        <translation>Call log</translation>
    </message>
    <message id="MNU_Alarm">
        <source>MNU_Alarm</source>
        <translation>Alarms</translation>
    </message>
    <message id="MNU_Image">
        <source>MNU_Image</source>
        <translation>Photos</translation>
    </message>
    <message id="MNU_Music">
        <source>MNU_Music</source>
        <translation>Music</translation>
    </message>
    <message id="MNU_Video">
        <source>MNU_Video</source>
        <translation>Videos</translation>
    </message>
    <message id="MNU_Docs">
        <source>MNU_Docs</source>
        <translation>Documents</translation>
    </message>
    <message id="MNU_Ringtone">
        <source>MNU_Ringtone</source>
        <translation>Ringtones</translation>
    </message>
    <message id="MNU_Wallpaper">
        <source>MNU_Wallpaper</source>
        <translation>Wallpaper</translation>
    </message>
    <message id="MNU_LockScreen">
        <source>MNU_LockScreen</source>
        <translation>Lock screen</translation>
    </message>
    <message id="MNU_BackupWiFiTitle">
        <source>MNU_BackupWiFiTitle</source>
        <translation>Wi-Fi</translation>
    </message>
    <message id="MNU_Setting">
        <source>MNU_Setting</source>
        <translation>Settings</translation>
    </message>
    <message id="MNU_Navigation">
        <source>MNU_Navigation</source>
        <translation>Navigation</translation>
    </message>
    <message id="MNU_Location">
        <source>MNU_Location</source>
        <translation>Location</translation>
    </message>
    <message id="Kite_FailedTitle">
        <source>Kite_FailedTitle</source>
        <translation>The run stopped</translation>
    </message>
    <message id="Kite_Failed">
        <source>Kite_Failed</source>
        <translation>%@ (code %@).</translation>
    </message>
    <message id="MNU_EraseWithoutBackup">
        <source>MNU_EraseWithoutBackup</source>
        <translation>Erase Without Backup</translation>
    </message>
    <message id="MNU_SkipBackupInfo">
        <source>MNU_SkipBackupInfo</source>
        <translation>Without a backup, recovery erases everything stored on the phone: contacts, messages, call log, photos, music, videos, documents, apps and settings. None of it can be brought back. Erase the phone without a backup?</translation>
    </message>
    <message id="MNU_BackupIncompleteTitle">
        <source>MNU_BackupIncompleteTitle</source>
        <translation>Backup Incomplete</translation>
    </message>
    <message id="MNU_StopRepair">
        <source>MNU_StopRepair</source>
        <translation>Stop Recovery</translation>
    </message>
    <message id="MNU_ContinueWithoutThem">
        <source>MNU_ContinueWithoutThem</source>
        <translation>Continue Without Them</translation>
    </message>
    <message id="MNU_TryAgain">
        <source>MNU_TryAgain</source>
        <translation>Try Again</translation>
    </message>
    <message id="MNU_BackupIncompleteInfo">
        <source>MNU_BackupIncompleteInfo</source>
        <translation>These items could not be backed up: %@. Nothing has been erased. You can try the backup again, continue the recovery without these items (the phone is erased and they are lost), or stop the recovery and leave the phone as it is.</translation>
    </message>
    <message id="MNU_EraseAnyway">
        <source>MNU_EraseAnyway</source>
        <translation>Erase Anyway</translation>
    </message>
    <message id="MNU_ContinueWithoutInfo">
        <source>MNU_ContinueWithoutInfo</source>
        <translation>Recovery erases everything stored on the phone. These items are not in the backup and will be lost: %@. Erase the phone anyway?</translation>
    </message>
    <message id="MNU_EraseAfterBackupInfo">
        <source>MNU_EraseAfterBackupInfo</source>
        <translation>The backup is complete: %@. Recovery now erases everything stored on the phone. Not in the backup and lost after the erase: %@. Start the recovery?</translation>
    </message>
    <message id="MNU_NotCoveredByBackup">
        <source>MNU_NotCoveredByBackup</source>
        <translation>apps and their data, accounts, and any file outside the items backed up</translation>
    </message>
    <message id="MNU_BackupDisconnected">
        <source>MNU_BackupDisconnected</source>
        <translation>The phone was disconnected during the backup. Nothing has been erased and the recovery has stopped. Connect the phone again and start the recovery again.</translation>
    </message>
    <message id="MNU_BackupStopped">
        <source>MNU_BackupStopped</source>
        <translation>The backup was stopped. Nothing has been erased and the recovery has stopped. Start the recovery again when you are ready.</translation>
    </message>
    <message id="MNU_RestoreIncomplete">
        <source>MNU_RestoreIncomplete</source>
        <translation>Not everything could be put back on the phone. The backup is kept on this computer (%@). Connect the phone and Kite offers the restore again.</translation>
    </message>
    <message id="MNU_RestoreDisconnected">
        <source>MNU_RestoreDisconnected</source>
        <translation>The phone was disconnected during the restore. The backup is kept on this computer (%@). Connect the phone again and Kite offers the restore again.</translation>
    </message>
    <message id="MNU_PendingRestoreTitle">
        <source>MNU_PendingRestoreTitle</source>
        <translation>Restore Your Data</translation>
    </message>
    <message id="MNU_RestoreNow">
        <source>MNU_RestoreNow</source>
        <translation>Restore</translation>
    </message>
    <message id="MNU_Later">
        <source>MNU_Later</source>
        <translation>Later</translation>
    </message>
    <message id="MNU_PendingRestoreInfo">
        <source>MNU_PendingRestoreInfo</source>
        <translation>Kite keeps a backup of %@ (made %@) that has not been put back on the phone yet. Restore it now?</translation>
    </message>
    <message id="MNU_UnfinishedRestoreInfo">
        <source>MNU_UnfinishedRestoreInfo</source>
        <translation>The restore of the backup of %@ (made %@) did not finish. Still not back on the phone: %@. Restoring now puts back what is missing; files on the phone that differ from the backup are kept as they are. Restore now?</translation>
    </message>
    <message id="MNU_RestoreKeptTitle">
        <source>MNU_RestoreKeptTitle</source>
        <translation>Some files were kept</translation>
    </message>
    <message id="MNU_RestoreKeptChanged">
        <source>MNU_RestoreKeptChanged</source>
        <translation>Files on the phone differ from the backup (changed or added since it was made) and were kept as they are (%@ in all): %@. The backup with their earlier versions stays on this computer (%@). Keep the phone's files, or replace them with the backup's versions?</translation>
    </message>
    <message id="MNU_BackupNoSpace">
        <source>MNU_BackupNoSpace</source>
        <translation>The backup needs %@ on the disk holding %@; only %@ are free. Nothing was copied and nothing on the phone was changed. Make room on this computer, then start the recovery again.</translation>
    </message>
    <message id="MNU_KeepPhoneFiles">
        <source>MNU_KeepPhoneFiles</source>
        <translation>Keep the phone's files</translation>
    </message>
    <message id="MNU_ReplaceWithBackup">
        <source>MNU_ReplaceWithBackup</source>
        <translation>Replace with the backup</translation>
    </message>
    <message id="Kite_ResultRecoveryPhoneUnchanged">
        <source>Kite_ResultRecoveryPhoneUnchanged</source>
        <translation>Nothing was written to your phone: it starts normally and still holds its data. A backup made for this recovery stays on this computer.</translation>
    </message>
    <message id="MNU_PartialBackupTitle">
        <source>MNU_PartialBackupTitle</source>
        <translation>Unfinished Backup</translation>
    </message>
    <message id="MNU_Keep">
        <source>MNU_Keep</source>
        <translation>Keep</translation>
    </message>
    <message id="MNU_Remove">
        <source>MNU_Remove</source>
        <translation>Remove</translation>
    </message>
    <message id="MNU_PartialBackupInfo">
        <source>MNU_PartialBackupInfo</source>
        <translation>Kite found a backup of %@ that was started %@ and never finished (%@). It can't be used to restore the phone, and the phone still holds its data. Remove it (this erases the unfinished backup from this computer; the phone is not touched), or keep it?</translation>
    </message>
    <message id="MNU_StopAndExit">
        <source>MNU_StopAndExit</source>
        <translation>Stop and Exit</translation>
    </message>
    <message id="MNU_QuitDuringBackup">
        <source>MNU_QuitDuringBackup</source>
        <translation>A backup is running. If you exit, the backup stops, nothing is erased and the recovery does not go on. Stop the backup and exit?</translation>
    </message>
    <message id="MNU_QuitDuringRestore">
        <source>MNU_QuitDuringRestore</source>
        <translation>A restore is running. If you exit, the restore stops and the backup stays on this computer; Kite offers the restore again next time. Stop the restore and exit?</translation>
    </message>
    <message id="MNU_EarlierBackup">
        <source>MNU_EarlierBackup</source>
        <translation>the backup made earlier for this recovery</translation>
    </message>
    <message id="Kite_StatusReconnecting">
        <source>Kite_StatusReconnecting</source>
        <translation>The connection to the server was lost. Reconnecting to continue the download…</translation>
    </message>
    <message id="Kite_StepDownload">
        <source>Kite_StepDownload</source>
        <translation>Download</translation>
    </message>
    <message id="Kite_StepPrepare">
        <source>Kite_StepPrepare</source>
        <translation>Prepare</translation>
    </message>
    <message id="Kite_StepSwitch">
        <source>Kite_StepSwitch</source>
        <translation>Switch phone</translation>
    </message>
    <message id="Kite_StepWrite">
        <source>Kite_StepWrite</source>
        <translation>Write software</translation>
    </message>
    <message id="Kite_StepRestart">
        <source>Kite_StepRestart</source>
        <translation>Restart</translation>
    </message>
    <message id="Kite_ActionTryAgain">
        <source>Kite_ActionTryAgain</source>
        <translation>Try again</translation>
    </message>
    <message id="Kite_ActionRecover">
        <source>Kite_ActionRecover</source>
        <translation>Recover the phone</translation>
    </message>
    <message id="Kite_ActionClose">
        <source>Kite_ActionClose</source>
        <translation>Close</translation>
    </message>
    <message id="Kite_ResultFailedStep">
        <source>Kite_ResultFailedStep</source>
        <translation>Step that failed: %@.</translation>
    </message>
    <message id="Kite_ResultUpdateFailed">
        <source>Kite_ResultUpdateFailed</source>
        <translation>The update failed</translation>
    </message>
    <message id="Kite_ResultUpdateCancelled">
        <source>Kite_ResultUpdateCancelled</source>
        <translation>The update was cancelled</translation>
    </message>
    <message id="Kite_ResultUpdateSucceeded">
        <source>Kite_ResultUpdateSucceeded</source>
        <translation>The update is complete</translation>
    </message>
    <message id="Kite_ResultDownloadFailed">
        <source>Kite_ResultDownloadFailed</source>
        <translation>The new software could not be downloaded: the connection to the server was lost or the server refused the download.</translation>
    </message>
    <message id="Kite_ResultPrepareFailed">
        <source>Kite_ResultPrepareFailed</source>
        <translation>The downloaded software could not be prepared for your phone. The damaged download was removed.</translation>
    </message>
    <message id="Kite_ResultSwitchFailed">
        <source>Kite_ResultSwitchFailed</source>
        <translation>Your phone could not be switched to update mode.</translation>
    </message>
    <message id="Kite_ResultWriteFailed">
        <source>Kite_ResultWriteFailed</source>
        <translation>Writing the new software to your phone failed: the phone stopped answering or reported an error.</translation>
    </message>
    <message id="Kite_ResultWriteStalled">
        <source>Kite_ResultWriteStalled</source>
        <translation>Writing the new software to your phone stopped making progress and was ended.</translation>
    </message>
    <message id="Kite_ResultDownloadCancelled">
        <source>Kite_ResultDownloadCancelled</source>
        <translation>You stopped the download.</translation>
    </message>
    <message id="Kite_ResultUpdateWritten">
        <source>Kite_ResultUpdateWritten</source>
        <translation>The new software was written to your phone.</translation>
    </message>
    <message id="Kite_ResultPhoneUnchanged">
        <source>Kite_ResultPhoneUnchanged</source>
        <translation>Nothing on your phone was changed: it keeps its current software and all its data.</translation>
    </message>
    <message id="Kite_ResultPhoneNeedsRecovery">
        <source>Kite_ResultPhoneNeedsRecovery</source>
        <translation>Your phone was left in download mode and cannot start normally until its software is written again. Recovering it writes the software again; data that was not backed up may be lost.</translation>
    </message>
    <message id="Kite_ResultPhoneRestarting">
        <source>Kite_ResultPhoneRestarting</source>
        <translation>Your phone restarts with the new software; your data stays on it. The first start can take a few minutes.</translation>
    </message>
    <message id="Kite_ResultNextCheckInternet">
        <source>Kite_ResultNextCheckInternet</source>
        <translation>Check your internet connection, then choose Try again: the download continues where it stopped.</translation>
    </message>
    <message id="Kite_ResultUpdateStopped">
        <source>Kite_ResultUpdateStopped</source>
        <translation>The update stopped</translation>
    </message>
    <message id="Kite_ResultPhoneDisconnected">
        <source>Kite_ResultPhoneDisconnected</source>
        <translation>The phone was disconnected before the new software was written.</translation>
    </message>
    <message id="Kite_ResultNextPlugInAndStart">
        <source>Kite_ResultNextPlugInAndStart</source>
        <translation>Plug the phone in again and start the update again: the download continues where it stopped.</translation>
    </message>
    <message id="Kite_ResultRecoveryFailed">
        <source>Kite_ResultRecoveryFailed</source>
        <translation>The recovery did not finish</translation>
    </message>
    <message id="Kite_ResultRecoveryDownloadFailed">
        <source>Kite_ResultRecoveryDownloadFailed</source>
        <translation>The phone's software could not be downloaded: the connection to the server was lost or the server refused the download.</translation>
    </message>
    <message id="Kite_ResultRecoveryPrepareFailed">
        <source>Kite_ResultRecoveryPrepareFailed</source>
        <translation>The downloaded software could not be prepared for your phone. Nothing was written to the phone.</translation>
    </message>
    <message id="Kite_ResultRecoveryStartFailed">
        <source>Kite_ResultRecoveryStartFailed</source>
        <translation>Kite could not start writing the software to your phone. Nothing was written to the phone.</translation>
    </message>
    <message id="Kite_ResultPhoneStillInDownloadMode">
        <source>Kite_ResultPhoneStillInDownloadMode</source>
        <translation>Your phone is still in download mode and cannot start normally until its software is written. This attempt changed nothing on it.</translation>
    </message>
    <message id="Kite_ResultNextRecoverAgain">
        <source>Kite_ResultNextRecoverAgain</source>
        <translation>Keep your phone connected and choose Try again.</translation>
    </message>
    <message id="Kite_ResultNextRecoverAgainInternet">
        <source>Kite_ResultNextRecoverAgainInternet</source>
        <translation>Check your internet connection, keep your phone connected and choose Try again: the download continues where it stopped.</translation>
    </message>
    <message id="Kite_ResultNextReplugRecoverAgain">
        <source>Kite_ResultNextReplugRecoverAgain</source>
        <translation>Unplug the phone's USB cable, plug it in again and choose Try again.</translation>
    </message>
    <message id="Kite_ResultNextTryAgain">
        <source>Kite_ResultNextTryAgain</source>
        <translation>Keep your phone connected and choose Try again.</translation>
    </message>
    <message id="Kite_ResultNextRestartPhone">
        <source>Kite_ResultNextRestartPhone</source>
        <translation>Restart your phone, connect it again and choose Try again.</translation>
    </message>
    <message id="Kite_ResultNextRecover">
        <source>Kite_ResultNextRecover</source>
        <translation>Keep your phone connected (if it came off, connect it again: it starts in download mode) and choose Recover the phone.</translation>
    </message>
    <message id="Kite_ResultNextResume">
        <source>Kite_ResultNextResume</source>
        <translation>The part already downloaded is kept: Try again continues from there.</translation>
    </message>
    <message id="Kite_ResultNextWaitForPhone">
        <source>Kite_ResultNextWaitForPhone</source>
        <translation>Keep your phone connected until it shows its home screen, then choose Close.</translation>
    </message>
    <message id="Kite_ResultPhoneNotBackTitle">
        <source>Kite_ResultPhoneNotBackTitle</source>
        <translation>Your phone did not come back</translation>
    </message>
    <message id="Kite_ResultPhoneNotBack">
        <source>Kite_ResultPhoneNotBack</source>
        <translation>The new software was written, but your phone was not seen again within 20 minutes of its restart.</translation>
    </message>
    <message id="Kite_ResultPhoneNotBackMeaning">
        <source>Kite_ResultPhoneNotBackMeaning</source>
        <translation>The phone may still be starting, or it may have stopped while starting. Kite wrote nothing else to it; your data stays on the phone unless it has to be recovered.</translation>
    </message>
    <message id="Kite_ResultNextReconnectPhone">
        <source>Kite_ResultNextReconnectPhone</source>
        <translation>Unplug the phone, hold its power button until it restarts, then connect it again. If it starts in download mode, Kite offers to recover it.</translation>
    </message>
</context>
</TS>
