#pragma once

#include <stdexcept>
#include <string>

// Makes a tunnel-core configuration document (sing-box 1.10) that a client sent safe for the core to run
// as root: every field that makes the core read or write a file of the document's choosing is rewritten
// to the helper's own files or removed, and whatever cannot be made safe is refused.
//
//   log.output                                   removed (the core logs to its standard error)
//   experimental.cache_file.path                 the helper's state directory
//   experimental.clash_api.external_ui*,         removed (no user interface files are served or fetched)
//     experimental.clash_api.cache_file
//   route.rule_set[] of type "local"             the helper's own copy "<tag>.srs" in the rule-set
//                                                directory, which must be root's own; other formats and
//                                                remote or unknown types are refused
//   route.geoip, route.geosite                   refused (databases read from and downloaded to paths)
//   inbounds of any type but "tun"               refused (server certificates, keys, ACME directories)
//   outbounds of a type the client does not use  refused (private key files, programs such as tor)
//   tls.certificate_path, tls.key_path,          refused
//     tls.ech.config_path, tls.ech.key_path
//   outbounds[].protect_path                     refused
//   experimental.debug (when not empty)          refused
class CoreDocument {
public:
    class Refused : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Places {
        std::string stateDirectory;    // where the cache file goes
        std::string ruleSetDirectory;  // the helper's rule-set files, "<tag>.srs"
    };

    // The safe document as text; raises Refused saying what could not be made safe.
    static std::string makeSafe(const std::string& text, const Places& places);
};
