// The XML and JSON stores' text. Property: text the store loads gives a tree
// that it saves as text loading again to the same tree, and saving that is
// stable.
//
// Input: the first byte picks the format (even: XML, odd: JSON); the rest is
// the file's text.
#include <boost/property_tree/ptree.hpp>

#include "client_core/common/storage/local_registry.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zindrok::local_storage::local_registry;
    if (size == 0) return 0;
    const int32_t format = data[0] % 2 == 0 ? local_registry::kXml : local_registry::kJson;
    const std::string text(fuzz::AsText(data + 1, size - 1));
    boost::property_tree::ptree tree;
    std::string error, saved;
    // What load does: parse, and refuse a tree that would not be saved as it is.
    if (!local_registry::parse_text(text, format, tree, error) ||
        !local_registry::write_text(tree, format, saved, error))
        return 0;
    boost::property_tree::ptree again;
    FUZZ_CHECK(local_registry::parse_text(saved, format, again, error),
               "saved text does not load: " + error + "\n" + saved);
    FUZZ_CHECK(again == tree, "saved text loads as another tree:\n" + saved);
    std::string saved_again;
    FUZZ_CHECK(
        local_registry::write_text(again, format, saved_again, error) && saved_again == saved,
        "saving is not stable:\n" + saved);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLogging();
    return 0;
}
