// A made-up corpus of mixed Chinese and English notes, the same for every run.
#pragma once

#include "ostrel/search/doc.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace ostrel::search::bench {

// `count` notes whose bodies hold about `body_chars` characters each.
std::vector<Doc> make_corpus(std::size_t count, std::size_t body_chars);

// Queries of three or more characters (the reference tokenizer finds nothing shorter),
// drawn from the corpus's own vocabulary: Chinese words, English words and pairs.
std::vector<std::string> make_queries(std::size_t count);

std::size_t characters_of(const std::vector<Doc>& docs);

}  // namespace ostrel::search::bench
