// What each compression level does: the match finder's settings, the parser, and how the
// encoder's work is laid out. One value per level, passed whole to whatever needs a part of it.
#ifndef KSRN_PACK_LZ_LEVELS_H
#define KSRN_PACK_LZ_LEVELS_H

#include <stdint.h>

#include "pack/match_finder.h"

namespace pack {

enum {
    MinLevel = 1,
    MaxLevel = 9,
    DefaultLevel = 5,
};

enum ParserKind { ParseGreedy, ParseLazy, ParseOptimal };

struct LevelSettings {
    FinderSettings finder;
    ParserKind parser;
    // Optimal parsing: more than 1 parses each span again with the prices the parse before gave,
    // with the multi-path parser; 1 keeps one path per position.
    int passes;
    int paths = 1;          // optimal parsing: paths kept per position, each with its own recent distance
    uint32_t span = 0;      // positions searched and parsed as one span; 0: the parser's usual
    // Several passes: most literals a chain (a match, literals, then a recent distance) holds, up
    // to 4; 0: no chains.
    int chainLiterals = 0;
    // Several passes: the first one is the single-path parse (one path, no chains). Its tokens
    // only set the prices of the next pass, and cheap ones set them as well.
    bool roughFirstPass = false;
};

// The settings of a level; levels out of range are taken as the nearest one.
const LevelSettings& SettingsForLevel(int level);

}  // namespace pack

#endif
