/*
 * Builds 20000 summaries from Markdown fragments mixed with raw bytes and passes each to the
 * shared check, stopping at the first failure. The seed is fixed, so a failing index names the
 * same input on the next run with the same standard library.
 */
#include "MarkdownFuzz.h"

#include <gtest/gtest.h>

#include <random>

using namespace kalvoro;

namespace {

// Pieces a summary is made of, so that random lines reach the parser's interesting paths;
// raw bytes in between reach the rest.
const char *const kPieces[] = {"# ",     "##",         "- [ ] ",      "- [x] ",
                               "* [ ] ", "- ",         "* ",          "**",
                               "*",      "_",          "__",          "`",
                               "``",     "~~",         "[",           "]",
                               "(",      ")",          "](",          "<",
                               ">",      "&amp;",      "&#",          "&#x",
                               ";",      "\\",         "!",           "\n",
                               "\r\n",   "\t",         "    ",        "1. ",
                               "> ",     "---",        "http://",     "www.",
                               "Анна",   "Анна-Мария", "<b>",         "</a>",
                               "\"",     "<script>",   "javascript:", "\xF0\x9F\x98\x80"};

TEST(MarkdownRandom, RandomSummariesNeverCrashOrInjectMarkup)
{
    std::mt19937_64 random(20251214);
    std::uniform_int_distribution<int> length(0, 40);
    // Both bounds are inclusive, hence the size less one.
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::bernoulli_distribution raw(0.2);
    for (int i = 0; i < 20000; ++i) {
        QByteArray input;
        // The length is drawn once, before the loop. It counts pieces, not bytes, and zero gives
        // the empty input.
        for (int n = length(random); n > 0; --n) {
            if (raw(random))
                input.append(static_cast<char>(byte(random)));
            else
                input.append(kPieces[piece(random)]);
        }
        const QString failure = fuzz::checkMarkdown(input);
        // The input may hold control characters or broken UTF-8, so it is printed as base64, from
        // which the exact bytes can be restored.
        if (!failure.isEmpty())
            FAIL() << "input " << i << ", base64 " << input.toBase64().constData() << ":\n" << failure.toStdString();
    }
}

} // namespace
