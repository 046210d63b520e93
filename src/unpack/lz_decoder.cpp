#include "unpack/lz_decoder.h"

void BindChannelTables(LzDecoder* d) {
    for (int k = 0; k < LzMaxChannels; k++) d->channelTables[k] = &d->channelTableStorage[k];
}
