// NetworkInfo travels in queued signals and calls from the network monitor's
// thread to the windows; its users register it with qRegisterMetaType before
// the first such call.
#pragma once

#include <QMetaType>

#include "platform/netinfo/NetworkInfo.h"

Q_DECLARE_METATYPE(NetworkInfo)
