#pragma once

#include <stdexcept>
#include <string>

// Decides whether a tunnel-core configuration document (sing-box 1.10) that a client sent may run as
// root, and gives the text the core is started with.
//
// The core finds a key by its exact name and then by a case-folded one (Unicode folding included), and
// many of its fields make it run a program, read or write a file, listen on the network or download
// something. Removing the dangerous keys by their spelling therefore misses "Outbounds" or "outboundſ";
// only an allow-list is safe. The document is accepted when it has exactly the shape the client writes:
// every object holds only the keys listed for it here, spelled exactly (lower case), each value of its
// expected type and range, tags and types from the known sets, the controller on a loopback address.
// Any other key is refused with a message naming it, and so are two keys of one object that the core
// would take for the same field. Nothing in an accepted document names a path, a program, a listener
// off loopback or a download: the two rule-set paths are replaced by the helper's own files, and the
// cache file goes into the helper's state directory.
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

    // The text the core runs; raises Refused saying what is not accepted.
    static std::string accepted(const std::string& text, const Places& places);
};
