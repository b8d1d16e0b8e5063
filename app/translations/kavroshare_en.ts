<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message>
        <source>app_name</source>
        <translation>KavroShare</translation>
    </message>
</context>
<context>
    <name>SystemTray</name>
    <message>
        <source>app_show</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>app_hide</source>
        <translation>Hide</translation>
    </message>
    <message>
        <source>app_exit</source>
        <translation>Exit</translation>
    </message>
</context>
<context>
    <name>KSMainWindow</name>
    <message>
        <source>app_name</source>
        <translation>KavroShare</translation>
    </message>
    <message>
        <source>--- ---</source>
        <translation>--- ---</translation>
    </message>
    <message>
        <source>main_menu</source>
        <translation>Menu</translation>
    </message>
    <message>
        <source>devices_manager</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>user_guide</source>
        <translation>Guide</translation>
    </message>
    <message>
        <source>network_not_connected</source>
        <translation>Network not connected</translation>
    </message>
    <message>
        <source>string_turn_on_touch_permission_tips</source>
        <translation>Turn on touch permission for this device to control the screen</translation>
    </message>
</context>
<context>
    <name>DeviceManageWidget</name>
    <message>
        <source>devices_manager_title</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>string_device_manager_disconnect_all_title</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>string_device_manager_disconnect_all_content</source>
        <translation>Disconnect all devices?</translation>
    </message>
    <message>
        <source>device_disconnect_btn</source>
        <translation>Disconnect</translation>
    </message>
</context>
<context>
    <name>DeviceManageItem</name>
    <message>
        <source>connect_connected</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>content_screening</source>
        <translation>Projecting screen</translation>
    </message>
    <message>
        <source>content_mirroring</source>
        <translation>Syncing desktop</translation>
    </message>
    <message>
        <source>request_mirroring_to_server</source>
        <translation>Asking to project</translation>
    </message>
    <message>
        <source>request_mirroring_to_client</source>
        <translation>Asking to sync desktop</translation>
    </message>
    <message>
        <source>content_cameraing</source>
        <translation>Projecting camera</translation>
    </message>
    <message>
        <source>string_device_manager_disconnect_all_title</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>string_device_manager_disconnect_single_content</source>
        <translation>Disconnect this device?</translation>
    </message>
    <message>
        <source>device_disconnect_btn</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>string_system_not_support_mirror_automatic_title</source>
        <translation>Cannot start from here</translation>
    </message>
    <message>
        <source>string_system_not_support_mirror_automatic_content</source>
        <translation>Please start projecting on the device itself.</translation>
    </message>
    <message>
        <source>remote_refused_title</source>
        <translation>Request refused</translation>
    </message>
    <message>
        <source>remote_refused_content</source>
        <translation>The device did not share its screen.</translation>
    </message>
</context>
<context>
    <name>DeviceNameChangeDialog</name>
    <message>
        <source>connect_changename</source>
        <translation>Change device name</translation>
    </message>
    <message>
        <source>common_string_cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>mark_btn_save</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>settings_device_name_hint</source>
        <translation>Up to %1s characters: letters, digits and @ _ - + .</translation>
    </message>
</context>
<context>
    <name>ConfirmDialog</name>
    <message>
        <source>common_string_cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>FileTransferWindow</name>
    <message>
        <source>FileTransferWindow</source>
        <translation>Receive files</translation>
    </message>
    <message>
        <source>string_upload_failed_title</source>
        <translation>Receiving files failed</translation>
    </message>
    <message>
        <source>string_upload_success_title</source>
        <translation>Files received</translation>
    </message>
    <message>
        <source>string_uploading_file_hint</source>
        <translation>%1$s file(s) from %2$s</translation>
    </message>
    <message>
        <source>string_uploading_file_progress</source>
        <translation>Receiving files %d%%</translation>
    </message>
    <message>
        <source>filetransfer_window_title_upload</source>
        <translation>Receive files</translation>
    </message>
    <message>
        <source>filetransfer_window_text</source>
        <translation>Get the sender app for your phone or computer at this address or from the QR code:</translation>
    </message>
    <message>
        <source>filetransfer_window_hints</source>
        <translation>Connect to this receiver with the pin code below, then choose the files to send.</translation>
    </message>
    <message>
        <source>network_not_connected</source>
        <translation>Network not connected</translation>
    </message>
</context>
<context>
    <name>NotifyWindow</name>
    <message>
        <source>app_name</source>
        <translation>KavroShare</translation>
    </message>
    <message>
        <source>string_uploading_option_hide</source>
        <translation>Hide</translation>
    </message>
    <message>
        <source>string_uploading_option_abort</source>
        <translation>Abort</translation>
    </message>
    <message>
        <source>common_string_ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>MoreDialog</name>
    <message>
        <source>string_screen_group_entrance</source>
        <translation>Screen group</translation>
    </message>
    <message>
        <source>settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>about</source>
        <translation>About</translation>
    </message>
    <message>
        <source>New</source>
        <translation>New</translation>
    </message>
    <message>
        <source>string_screen_group_state_in_group</source>
        <translation>In group</translation>
    </message>
    <message>
        <source>string_screen_group_state_sharing</source>
        <translation>Sharing</translation>
    </message>
</context>
<context>
    <name>PinCodeWindow</name>
    <message>
        <source>settings_show_code</source>
        <translation>Code bar</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Mini</source>
        <translation>Mini</translation>
    </message>
    <message>
        <source>settings_view_main</source>
        <translation>Open main window</translation>
    </message>
    <message>
        <source>network_not_connected</source>
        <translation>Network not connected</translation>
    </message>
    <message>
        <source>string_screen_group_broadcast</source>
        <translation>Broadcast</translation>
    </message>
    <message>
        <source>string_screen_group_stop_broadcast</source>
        <translation>Stop broadcast</translation>
    </message>
    <message>
        <source>Broadcast</source>
        <translation>Broadcast</translation>
    </message>
</context>
<context>
    <name>PlayWindow</name>
    <message>
        <source>PlayWindow</source>
        <translation>KavroShare</translation>
    </message>
</context>
</TS>
