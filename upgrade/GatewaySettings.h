// Where the update gateways are and the keys they expect: settings of the
// deployment, none built in. Each is read from the environment, else from
// "Gateway.ini" (section "GATEWAY", the same names as keys) in the upgrade
// service's settings folder; that file is used only when it is a regular
// file of this user that nobody else may read or write.
//
//   KS_UPDATE_GATEWAY_URL        release gateway address (ends with "/")
//   KS_UPDATE_GATEWAY_TEST_URL   test gateway address (ends with "/")
//   KS_UPDATE_HEADER_APP_KEY     the "appKey" header, the same for both
//   KS_UPDATE_SIGN_SECRET        signing secret of the release gateway
//   KS_UPDATE_TEST_SIGN_SECRET   signing secret of the test gateway
//   KS_UPDATE_APP_KEY            the application key in the request body
//
// Stateless: every call reads again. Any thread.
#pragma once

#include <string>

#include "upgrade/OtaTypes.h"

struct GatewaySettings {
    OtaBaseInfo release;
    OtaBaseInfo test;
    std::string appKey;
};

// `settingsFile` empty: "Gateway.ini" in the program's settings folder.
GatewaySettings ReadGatewaySettings(const std::string& settingsFile = std::string());
