// The archive loop and the end-of-central-directory search.
#include "pelko.h"

uch local_hdr_sig[4] = {0, 0, 3, 4};
uch central_hdr_sig[4] = {0, 0, 1, 2};
uch end_central_sig[4] = {0, 0, 5, 6};
uch end_centloc64_sig[4] = {0, 0, 6, 7};
uch end_central64_sig[4] = {0, 0, 6, 6};
int process_zipfiles() { return 0; }
int scan_archive(int) { return 0; }
