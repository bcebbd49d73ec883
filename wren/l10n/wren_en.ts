<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="WREN_Cancel">
        <source>WREN_Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="WREN_CheckDeviceBinary">
        <source>WREN_CheckDeviceBinary</source>
        <translation>Checking for new software for your phone…</translation>
    </message>
    <message id="WREN_Continue">
        <source>WREN_Continue</source>
        <translation>Continue</translation>
    </message>
    <message id="WREN_DeviceBinDownloaded">
        <source>WREN_DeviceBinDownloaded</source>
        <translation>The new software for your connected phone has been downloaded. Upgrade it now?</translation>
    </message>
    <message id="WREN_DownloadFirmware">
        <source>WREN_DownloadFirmware</source>
        <translation>Downloading new software for %@.</translation>
    </message>
    <message id="WREN_Downloading">
        <source>WREN_Downloading</source>
        <translation>Downloading…</translation>
    </message>
    <message id="WREN_FerrylinkIsRunning">
        <source>WREN_FerrylinkIsRunning</source>
        <translation>Ferrylink is running. Quit Ferrylink and try again.</translation>
    </message>
    <message id="WREN_FirmDownComplete">
        <source>WREN_FirmDownComplete</source>
        <translation>The new software for %@ has been downloaded. Connect your phone and upgrade it now?</translation>
    </message>
    <message id="WREN_FirmDownComplete2">
        <source>WREN_FirmDownComplete2</source>
        <translation>The new software for %@ has been downloaded. Upgrade your connected phone now?</translation>
    </message>
    <message id="WREN_LumoIsRunning">
        <source>WREN_LumoIsRunning</source>
        <translation>Lumo is running. Quit Lumo and try again.</translation>
    </message>
    <message id="WREN_MenuAutoCheckForUpgrade">
        <source>WREN_MenuAutoCheckForUpgrade</source>
        <translation>Check for Updates Automatically</translation>
    </message>
    <message id="WREN_MenuCheckDeviceSoftware">
        <source>WREN_MenuCheckDeviceSoftware</source>
        <translation>Check Phone Software</translation>
    </message>
    <message id="WREN_MenuCheckSoftware">
        <source>WREN_MenuCheckSoftware</source>
        <translation>Check for Software Updates</translation>
    </message>
    <message id="WREN_MenuClose">
        <source>WREN_MenuClose</source>
        <translation>Quit Wren</translation>
    </message>
    <message id="WREN_MenuDoNotLaunchKSK">
        <source>WREN_MenuDoNotLaunchKSK</source>
        <translation>Do Not Open Keepsake When I Connect My Phone</translation>
    </message>
    <message id="WREN_MenuLaunchKSK">
        <source>WREN_MenuLaunchKSK</source>
        <translation>Get Keepsake…</translation>
    </message>
    <message id="WREN_MenuLaunchKSKAnyMode">
        <source>WREN_MenuLaunchKSKAnyMode</source>
        <translation>Open Keepsake When the Phone Is in Any Mode</translation>
    </message>
    <message id="WREN_MenuLaunchKSKCompatibleMode">
        <source>WREN_MenuLaunchKSKCompatibleMode</source>
        <translation>Open Keepsake Only in Compatible Mode</translation>
    </message>
    <message id="WREN_MenuLaunchKite">
        <source>WREN_MenuLaunchKite</source>
        <translation>Open Kite</translation>
    </message>
    <message id="WREN_MenuOptions">
        <source>WREN_MenuOptions</source>
        <translation>Options</translation>
    </message>
    <message id="WREN_NoDiskSpace">
        <source>WREN_NoDiskSpace</source>
        <translation>There is not enough disk space. Free some space and start Wren again.</translation>
    </message>
    <message id="WREN_NoDiskSpace3">
        <source>WREN_NoDiskSpace3</source>
        <translation>There is not enough disk space to download the software. At least %@ GB must be free.</translation>
    </message>
    <message id="WREN_NoInternetConnection">
        <source>WREN_NoInternetConnection</source>
        <translation>No internet connection. Wren will quit.</translation>
    </message>
    <message id="WREN_NoInternetConnection2">
        <source>WREN_NoInternetConnection2</source>
        <translation>No internet connection. Check the network and continue.</translation>
    </message>
    <message id="WREN_NotAvailableDevice">
        <source>WREN_NotAvailableDevice</source>
        <translation>No software update is available for this phone.</translation>
    </message>
    <message id="WREN_OK">
        <source>WREN_OK</source>
        <translation>OK</translation>
    </message>
    <message id="WREN_PhoneUpToDate">
        <source>WREN_PhoneUpToDate</source>
        <translation>The software on your phone is up to date.</translation>
    </message>
    <message id="WREN_TrayToolTip">
        <source>WREN_TrayToolTip</source>
        <translation>Wren: phone software updates</translation>
    </message>
    <message id="WREN_UnexpectedError">
        <source>WREN_UnexpectedError</source>
        <translation>An unexpected error occurred (%@).</translation>
    </message>
    <message id="WREN_UpgradeLater">
        <source>WREN_UpgradeLater</source>
        <translation>Later</translation>
    </message>
    <message id="WREN_UpgradeNow">
        <source>WREN_UpgradeNow</source>
        <translation>Upgrade Now</translation>
    </message>
    <message id="WREN_WindowTitle">
        <source>WREN_WindowTitle</source>
        <translation>Wren</translation>
    </message>
    <message id="WREN_InstallTitle">
        <source>WREN_InstallTitle</source>
        <translation>Software installation</translation>
    </message>
    <message id="WREN_Install_0">
        <source>WREN_Install_0</source>
        <translation>Wren needs to install or update its components to work with your phone.</translation>
    </message>
    <message id="WREN_Install_Now">
        <source>WREN_Install_Now</source>
        <translation>Install Now</translation>
    </message>
    <message id="WREN_Upgrade_Now">
        <source>WREN_Upgrade_Now</source>
        <translation>Update Now</translation>
    </message>
    <message id="WREN_Installing">
        <source>WREN_Installing</source>
        <translation>Installing…</translation>
    </message>
    <message id="WREN_InstallComplete">
        <source>WREN_InstallComplete</source>
        <translation>Installation complete.</translation>
    </message>
    <message id="WREN_Close">
        <source>WREN_Close</source>
        <translation>Close</translation>
    </message>
    <message id="WREN_Info">
        <source>WREN_Info</source>
        <translation>Please wait while the software is downloaded and installed. Do not disconnect from the Internet.</translation>
    </message>
    <message id="WREN_Info_Complete">
        <source>WREN_Info_Complete</source>
        <translation>Kite is ready. You can now upgrade your phone's software.</translation>
    </message>
    <message id="FINISH">
        <source>FINISH</source>
        <translation>Finish</translation>
    </message>
    <message id="WREN_OpenKite">
        <source>WREN_OpenKite</source>
        <translation>Open Kite now</translation>
    </message>
    <message id="WREN_SoftwareDownloading">
        <source>WREN_SoftwareDownloading</source>
        <translation>Downloading new software for Wren…</translation>
    </message>
    <message id="WREN_SoftwareThroughPackageManager">
        <source>WREN_SoftwareThroughPackageManager</source>
        <translation>A newer version of Brellix Software Update is available. It was installed with your system's package manager: update it there (for example with Software or apt).</translation>
    </message>
    <message id="WREN_UpdaterNotStarted">
        <source>WREN_UpdaterNotStarted</source>
        <translation>The new software could not be installed: %@. Wren keeps running with the installed version and tries again at its next check.</translation>
    </message>
    <message id="WREN_SoftwareUpToDate">
        <source>WREN_SoftwareUpToDate</source>
        <translation>Your software is up to date.</translation>
    </message>
    <message id="WREN_SoftwareDownloaded">
        <source>WREN_SoftwareDownloaded</source>
        <translation>New software has been downloaded. Install it now? Wren will quit while it is installed.</translation>
    </message>
    <message id="WREN_PhoneInDownloadMode">
        <source>WREN_PhoneInDownloadMode</source>
        <translation>Kite last saw your phone in download mode, where its software cannot be checked. Open Kite with the phone connected to recover it; Wren can then check its software.</translation>
    </message>
    <message id="WREN_NoPhoneKnown">
        <source>WREN_NoPhoneKnown</source>
        <translation>Wren does not know any phone yet. Connect your phone and open Kite once; Wren can then check its software.</translation>
    </message>
    <message id="WREN_ServerError">
        <source>WREN_ServerError</source>
        <translation>The server could not complete the check (error %@). Try again later.</translation>
    </message>
    <message id="WREN_SoftwareDownloadingPiece">
        <source>WREN_SoftwareDownloadingPiece</source>
        <translation>Downloading %@ (%@ of %@)…</translation>
    </message>
    <message id="WREN_SoftwareDownloadedPieces">
        <source>WREN_SoftwareDownloadedPieces</source>
        <translation>New software has been downloaded: %@. Install it now? Wren will quit while it is installed.</translation>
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
        <translation>the phone plugin %@</translation>
    </message>
    <message id="WREN_PieceServerPlugin">
        <source>WREN_PieceServerPlugin</source>
        <translation>the server plugin %@</translation>
    </message>
    <message id="WREN_PhoneAccessAsk">
        <source>WREN_PhoneAccessAsk</source>
        <translation>Your phone is connected, but this computer does not let you use it yet. Wren can install the access rules for phones; your administrator password is needed once. Install them now?</translation>
    </message>
    <message id="WREN_PhoneAccessInstall">
        <source>WREN_PhoneAccessInstall</source>
        <translation>Install</translation>
    </message>
    <message id="WREN_PhoneAccessInstalled">
        <source>WREN_PhoneAccessInstalled</source>
        <translation>The access rules are installed. Unplug your phone and plug it in again to use it.</translation>
    </message>
    <message id="WREN_PhoneAccessCancelled">
        <source>WREN_PhoneAccessCancelled</source>
        <translation>The access rules were not installed because no administrator password was given. Until they are, only the administrator can use the phone. Wren asks again the next time it starts.</translation>
    </message>
    <message id="WREN_PhoneAccessFailed">
        <source>WREN_PhoneAccessFailed</source>
        <translation>The access rules could not be installed (error %@). Check the network and try again when Wren starts next, or ask your administrator to install them.</translation>
    </message>
    <message id="WREN_PhoneAccessPackage">
        <source>WREN_PhoneAccessPackage</source>
        <translation>Your phone is connected, but this computer does not let you use it. The installed package allows the user logged in at this computer: unplug the phone and plug it in again, or ask your administrator.</translation>
    </message>
</context>
</TS>
