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
<context>
    <name>ScreenGroupWidget</name>
    <message>
        <source>string_screen_group_entrance</source>
        <translation>Screen group</translation>
    </message>
    <message>
        <source>string_screen_group_title_hint</source>
        <translation>Show one screen on several displays of a screen group.</translation>
    </message>
</context>
<context>
    <name>ScreenGroupMainPage</name>
    <message>
        <source>string_screen_group_create_group</source>
        <translation>Create group</translation>
    </message>
    <message>
        <source>string_screen_group_sync_share_title</source>
        <translation>Main screen</translation>
    </message>
    <message>
        <source>string_screen_group_share_desc_title</source>
        <translation>Share to every screen of the group</translation>
    </message>
    <message>
        <source>string_screen_group_share_desc</source>
        <translation>Create a group on this display.\nSecond screens show what you share.</translation>
    </message>
    <message>
        <source>string_screen_group_join_group</source>
        <translation>Join group</translation>
    </message>
    <message>
        <source>string_screen_group_join_title</source>
        <translation>Second screen</translation>
    </message>
    <message>
        <source>string_screen_group_join_desc_title</source>
        <translation>Show what the main screen shares</translation>
    </message>
    <message>
        <source>string_screen_group_join_desc</source>
        <translation>Join a main screen by its pin code\nor pick it from the list.</translation>
    </message>
</context>
<context>
    <name>ScreenGroupGuestPage</name>
    <message>
        <source>string_screen_group_with_code_title</source>
        <translation>Option 1: Join with the pin code of the main screen</translation>
    </message>
    <message>
        <source>string_screen_group_with_service_title</source>
        <translation>Option 2: Join a main screen found on this network</translation>
    </message>
    <message>
        <source>string_screen_group_join_empty_title</source>
        <translation>No main screen</translation>
    </message>
    <message>
        <source>string_screen_group_join_empty_hint</source>
        <translation>Create a screen group as main screen on another display.</translation>
    </message>
</context>
<context>
    <name>ScreenGroupConnectPage</name>
    <message>
        <source>connect_connected</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>connect_connecting</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>string_screen_group_join_successed</source>
        <translation>Joined the group of the main screen %s</translation>
    </message>
    <message>
        <source>string_screen_group_join_waiting</source>
        <translation>Waiting for the main screen to accept %s</translation>
    </message>
    <message>
        <source>string_screen_group_exit_group</source>
        <translation>Exit group</translation>
    </message>
    <message>
        <source>string_screen_group_join_title</source>
        <translation>Second screen</translation>
    </message>
</context>
<context>
    <name>AboutWidget</name>
    <message>
        <source>AboutWidget</source>
        <translation>About</translation>
    </message>
    <message>
        <source>about</source>
        <translation>About</translation>
    </message>
    <message>
        <source>app_name</source>
        <translation>KavroShare</translation>
    </message>
    <message>
        <source>about_checking_update</source>
        <translation>Checking for updates…</translation>
    </message>
    <message>
        <source>about_no_upgrade</source>
        <translation>This is the latest version</translation>
    </message>
    <message>
        <source>about_downloading_upgrade</source>
        <translation>Downloading version %1s</translation>
    </message>
    <message>
        <source>about_update_new_version</source>
        <translation>New version found%s</translation>
    </message>
    <message>
        <source>network_error</source>
        <translation>Network error, please check the network connection</translation>
    </message>
    <message>
        <source>about_update_and_install</source>
        <translation>Update and install</translation>
    </message>
    <message>
        <source>about_update_finish</source>
        <translation>Install now</translation>
    </message>
    <message>
        <source>about_retry_update</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>common_string_cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>user_experience_plan_terms_of_service</source>
        <translation>Terms of Service</translation>
    </message>
    <message>
        <source>user_experience_plan_privacy_policy</source>
        <translation>Privacy Policy</translation>
    </message>
    <message>
        <source>about_legal_statement</source>
        <translation>Copyright © KavroShare. All rights reserved.</translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>UpdateDialog</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>about_update_new_version</source>
        <translation>New version v%s is available</translation>
    </message>
    <message>
        <source>about_update_and_install</source>
        <translation>Update and install</translation>
    </message>
    <message>
        <source>about_update_finish</source>
        <translation>Install now</translation>
    </message>
</context>
<context>
    <name>UserExperiencePlanDialog</name>
    <message>
        <source>UserExperiencePlanDialog</source>
        <translation>User experience plan</translation>
    </message>
    <message>
        <source>user_experience_plan_privacy_policy_title</source>
        <translation>Privacy Policy and Terms of Service</translation>
    </message>
    <message>
        <source>reject</source>
        <translation>Reject</translation>
    </message>
    <message>
        <source>user_experience_agree</source>
        <translation>Agree</translation>
    </message>
    <message>
        <source>user_experience_plan_privacy_policy_hint</source>
        <translation>Thank you for using KavroShare.\nPlease read the %1s and the %2s carefully before you use it. By choosing \"Agree\" you accept both; if you reject them the program will close.</translation>
    </message>
    <message>
        <source>user_experience_plan_privacy_policy</source>
        <translation>Privacy Policy</translation>
    </message>
    <message>
        <source>user_experience_plan_terms_of_service</source>
        <translation>Terms of Service</translation>
    </message>
    <message>
        <source>user_experience_plan_title</source>
        <translation>Join the user experience plan</translation>
    </message>
    <message>
        <source>user_experience_plan_dialog_hint</source>
        <translation>Help us make KavroShare better: with your consent we collect anonymous usage and performance data.\nQuestions or a request to delete your data: write to %1s.\nLearn more in our %2s.</translation>
    </message>
    <message>
        <source>user_experience_plan_dialog_hint_click</source>
        <translation>Privacy Policy</translation>
    </message>
    <message>
        <source>user_experience_plan_title_quit</source>
        <translation>Leave the user experience plan?</translation>
    </message>
    <message>
        <source>user_experience_quit</source>
        <translation>Leave</translation>
    </message>
    <message>
        <source>user_experience_not_now</source>
        <translation>Not now</translation>
    </message>
    <message>
        <source>user_experience_plan_hint_quit</source>
        <translation>After leaving, no usage data will be collected any more.\nQuestions: write to %s.</translation>
    </message>
</context>
<context>
    <name>UserGuideWidget</name>
    <message>
        <source>UserGuideWidget</source>
        <translation>Connection guide</translation>
    </message>
    <message>
        <source>user_guide</source>
        <translation>Connection guide</translation>
    </message>
    <message>
        <source>user_guide_connect_title</source>
        <translation>Project your screen in three steps</translation>
    </message>
    <message>
        <source>user_guide_connect_tips</source>
        <translation>The sender and this receiver must be on the same network.</translation>
    </message>
    <message>
        <source>user_guide_download_title</source>
        <translation>1. Install the sender app</translation>
    </message>
    <message>
        <source>user_guide_download_msg</source>
        <translation>Download it from</translation>
    </message>
    <message>
        <source>user_guide_download_qrcode</source>
        <translation>or scan the QR code</translation>
    </message>
    <message>
        <source>user_guide_network_title</source>
        <translation>2. Join the network</translation>
    </message>
    <message>
        <source>user_guide_network_msg</source>
        <translation>Connect the sender to the network of this receiver.</translation>
    </message>
    <message>
        <source>user_guide_network_device</source>
        <translation>This receiver's network:</translation>
    </message>
    <message>
        <source>networkName</source>
        <translation>Network name</translation>
    </message>
    <message>
        <source>network_not_connected</source>
        <translation>Network not connected</translation>
    </message>
    <message>
        <source>user_guide_code_title</source>
        <translation>3. Enter the pin code</translation>
    </message>
    <message>
        <source>user_guide_code_msg</source>
        <translation>Type this code in the sender app:</translation>
    </message>
    <message>
        <source>1</source>
        <translation>1</translation>
    </message>
    <message>
        <source>2</source>
        <translation>2</translation>
    </message>
    <message>
        <source>3</source>
        <translation>3</translation>
    </message>
    <message>
        <source>4</source>
        <translation>4</translation>
    </message>
    <message>
        <source>5</source>
        <translation>5</translation>
    </message>
    <message>
        <source>6</source>
        <translation>6</translation>
    </message>
    <message>
        <source>user_guide_code_device</source>
        <translation>Receiver name:</translation>
    </message>
    <message>
        <source>deviceName</source>
        <translation>Device name</translation>
    </message>
</context>
<context>
    <name>LogFeedbackWidget</name>
    <message>
        <source>fun_log_feedback_title</source>
        <translation>Log feedback</translation>
    </message>
    <message>
        <source>fun_log_code_get_title</source>
        <translation>Get a feedback code</translation>
    </message>
    <message>
        <source>fun_log_get_action_description</source>
        <translation>Upload the receiver&apos;s logs and get a feedback code to give to support.</translation>
    </message>
    <message>
        <source>fun_log_get_action</source>
        <translation>Get feedback code</translation>
    </message>
    <message>
        <source>fun_log_getting</source>
        <translation>Uploading logs...</translation>
    </message>
    <message>
        <source>cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>fun_log_state_finish_failed_title</source>
        <translation>Upload failed</translation>
    </message>
    <message>
        <source>fun_log_state_finish_failed_desc</source>
        <translation>The logs could not be uploaded. Check the network and try again.</translation>
    </message>
    <message>
        <source>fun_log_reupload_action</source>
        <translation>Upload again</translation>
    </message>
    <message>
        <source>fun_log_state_finish_succeed_title</source>
        <translation>Logs uploaded</translation>
    </message>
    <message>
        <source>fun_log_state_finish_succeed_desc</source>
        <translation>Send this feedback code to %s together with a description of the problem.</translation>
    </message>
    <message>
        <source>fun_log_state_finish_copy_code</source>
        <translation>Copy code</translation>
    </message>
    <message>
        <source>fun_log_back_warn_title</source>
        <translation>Leave this page?</translation>
    </message>
    <message>
        <source>fun_log_back_warn_content</source>
        <translation>The feedback code will no longer be shown. Copy it before you leave.</translation>
    </message>
    <message>
        <source>common_string_confirm</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>common_string_cancel</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>SettingWidget</name>
    <message>
        <source>settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>settings_item_title_permission</source>
        <translation>Permissions</translation>
    </message>
    <message>
        <source>settings_allow_discover</source>
        <translation>Allow senders on this network to find this receiver</translation>
    </message>
    <message>
        <source>settings_permission_mode</source>
        <translation>Permission mode</translation>
    </message>
    <message>
        <source>settings_permission_mode_tips</source>
        <translation>Senders need approval before they can share</translation>
    </message>
    <message>
        <source>settings_item_title_general</source>
        <translation>General</translation>
    </message>
    <message>
        <source>settings_device_name</source>
        <translation>Device name</translation>
    </message>
    <message>
        <source>app_name</source>
        <translation>KavroShare</translation>
    </message>
    <message>
        <source>settings_start_on_boot</source>
        <translation>Start when I log on</translation>
    </message>
    <message>
        <source>settings_pin_code_refresh_rate</source>
        <translation>Pin code refresh</translation>
    </message>
    <message>
        <source>settings_code_refresh_code</source>
        <translation>Every %1s minutes</translation>
    </message>
    <message>
        <source>settings_code_refresh_never</source>
        <translation>Never</translation>
    </message>
    <message>
        <source>settings_show_code</source>
        <translation>Pin code window</translation>
    </message>
    <message>
        <source>string_settings_float_normal_size</source>
        <translation>Normal size</translation>
    </message>
    <message>
        <source>string_settings_float_mini_size</source>
        <translation>Mini size</translation>
    </message>
    <message>
        <source>close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>settings_item_title_help</source>
        <translation>Help and feedback</translation>
    </message>
    <message>
        <source>user_experience_plan_title</source>
        <translation>User experience plan</translation>
    </message>
    <message>
        <source>user_experience_plan_hint</source>
        <translation>Help us improve the product by sending anonymous usage data.</translation>
    </message>
    <message>
        <source>user_experience_plan_hint_about</source>
        <translation>About the user experience plan</translation>
    </message>
    <message>
        <source>fun_log_feedback_title</source>
        <translation>Log feedback</translation>
    </message>
</context>
<context>
    <name>ScreenGroupHostPage</name>
    <message>
        <source>string_screen_group_admin_name</source>
        <translation>Main screen: %s</translation>
    </message>
    <message>
        <source>string_screen_group_admin_hint</source>
        <translation>Second screens join with this screen's pin code</translation>
    </message>
    <message>
        <source>string_screen_group_one_key_broadcast</source>
        <translation>One-click broadcast mode</translation>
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
        <source>string_screen_group_second_screen_title</source>
        <translation>Second screens in the screen group</translation>
    </message>
    <message>
        <source>string_screen_group_screen_empty_title</source>
        <translation>No second screen has joined yet</translation>
    </message>
    <message>
        <source>string_screen_group_screen_empty_hint</source>
        <translation>On another receiver, open the screen group and join this main screen.\nNo longer needed?\u0020</translation>
    </message>
    <message>
        <source>string_screen_group_cancel_create_group</source>
        <translation>Cancel main screen</translation>
    </message>
</context>
<context>
    <name>ScreenGroupItem</name>
    <message>
        <source>string_screen_group_connect_and_join</source>
        <translation>Join</translation>
    </message>
    <message>
        <source>string_desktop_sync_share_to_group</source>
        <translation>Share to group</translation>
    </message>
    <message>
        <source>string_desktop_sync_end_share_to_group</source>
        <translation>End share to group</translation>
    </message>
    <message>
        <source>string_desktop_sync_share_to_main</source>
        <translation>Share to main screen</translation>
    </message>
    <message>
        <source>string_desktop_sync_end_share_to_main</source>
        <translation>End share to main screen</translation>
    </message>
    <message>
        <source>string_screen_group_share_failed</source>
        <translation>Share failed</translation>
    </message>
    <message>
        <source>string_screen_group_max_window_limit_warn</source>
        <translation>At most %d windows can be shown at once. Close a window and try again.</translation>
    </message>
    <message>
        <source>confirm</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>string_desktop_sync_server_denied_title</source>
        <translation>Share refused</translation>
    </message>
    <message>
        <source>string_desktop_sync_server_denied_content</source>
        <translation>The second screen refused to share its screen.</translation>
    </message>
    <message>
        <source>common_string_ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>string_screen_group_remove_device</source>
        <translation>Remove device</translation>
    </message>
    <message>
        <source>string_screen_group_remove_device_content</source>
        <translation>Remove this second screen from the screen group?</translation>
    </message>
    <message>
        <source>string_screen_group_remove_device_confirm</source>
        <translation>Remove</translation>
    </message>
</context>
</TS>
