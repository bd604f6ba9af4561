// The AES-256-GCM container of the endpoint lists and the node document, opened with the development key
// as a downloaded body would be.
#include <cstdint>

#include "account/sealed_container.h"
#include "core/app_error.h"
#include "core/deliverable_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        openSealedContainer(body, DeliverableSettings::current().endpointListKey.toUtf8(), "the fuzz input");
    } catch (const AppError&) {
    }
    return 0;
}
