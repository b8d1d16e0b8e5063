// Settings of the deployment for the cloud log upload, read from the
// environment of the receiver on every call (an empty variable counts as
// unset):
//   KS_CLOUDLOG_SERVICE_URL          base URL of the cloud log service, scheme
//                                    and host, no trailing "/"; default
//                                    https://api.kavroshare.com
//   KS_CLOUDLOG_PRODUCT_CODE         product code of the log report
//   KS_CLOUDLOG_SERVER_PRODUCT_CODE  product code after
//                                    KStoreController::SetServerProductCodeModule
// The product codes (15 lower-case hexadecimal characters) are given to each
// deployment by the service; without one the report carries an empty code and
// the service decides.
#pragma once

#include <string>

namespace cloudlog {

std::string DefaultServiceUrl();
std::string ProductCode(bool serverModule);

}  // namespace cloudlog
