// Watches the encoder's units of parallel work (the segments of the levels that parse by
// segments), for the benchmarks' model of more cores than the machine has: what each unit costs
// and what the calling thread does between them. The builder itself watches nothing.
#ifndef KSRN_PACK_WORK_WATCH_H
#define KSRN_PACK_WORK_WATCH_H

#include <stdint.h>

namespace pack {

class WorkWatch {
public:
    enum Event {
        Handed,         // all the unit's bytes are in and it is handed out (the calling thread)
        Parsing,        // a thread starts to parse it (on that thread)
        ParsingAgain,   // it is parsed again as it is taken in, on what was judged since (the calling thread)
        Parsed,         // the thread that parsed it is done (on that thread)
        Taken,          // its tokens are taken in (the calling thread)
    };
    virtual ~WorkWatch() = default;
    // Units are numbered from 0 in the order they are handed out, and taken in in that order. A
    // unit that lies in an entry stored since it was handed out is taken without a parse. Called
    // on the thread named above: from several threads at once.
    virtual void Note(Event event, uint64_t unit) = 0;
};

}  // namespace pack

#endif
