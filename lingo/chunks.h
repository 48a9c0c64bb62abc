// Chunks of a string: its chars, its words (runs of characters other than spaces, tabs and line
// breaks), its items (separated by the item delimiter) and its lines (separated by RETURN or a
// line feed). Chunks count from 1; a range names chunks from..to. Reading a chunk that is not
// there gives EMPTY; writing one beyond the end pads items and lines with delimiters, as the
// language does, within the longest string a script may make.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lingo/syntax.h"

namespace lingo {

// How many chunks of the type s holds; a delimiter at the very end adds no empty item.
int32_t chunkCount(std::string_view s, ChunkType type, char delimiter);
// The text of chunks from..to; EMPTY when from is below 1, beyond the last chunk or past to.
std::string chunkText(std::string_view s, ChunkType type, int32_t from, int32_t to, char delimiter);
// s with text put into, after or before chunks from..to. Throws ScriptFailure when from is below
// 1 or to below from, or when the result would be longer than a script's strings may be.
std::string chunkPut(std::string_view s, ChunkType type, int32_t from, int32_t to, char delimiter,
                     std::string_view text, PutMode mode);
// s without chunks from..to and, for words, items and lines, the delimiter after them (before
// them for the last); s as it is when they are not there.
std::string chunkDelete(std::string_view s, ChunkType type, int32_t from, int32_t to,
                        char delimiter);

}  // namespace lingo
