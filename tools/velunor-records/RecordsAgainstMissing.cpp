// The build without a capture reader (Windows: no libpcap).
#include "tools/velunor-records/RecordsAgainst.h"

bool CanReadCaptures() {
    return false;
}

int PrintAgainst(const CFileContents&, const std::string&, const std::string&, bool, std::FILE*) {
    std::fprintf(stderr, "velunor-records: --against needs a capture reader, which this build does not have "
                         "(it has no libpcap); use the Linux build\n");
    return 2;
}
