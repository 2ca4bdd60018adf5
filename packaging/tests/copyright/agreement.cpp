/*
 * Two raw string constants: a Markdown agreement containing a field-like line, and unrelated text.
 */
#include <string_view>

constexpr std::string_view kDocument = R"md(
# Our Agreement

**Last Updated:** today; [see below]
  
Files: not a field here, a line of the agreement (with its own parenthesis).


### 2. Last Section

The end. 
)md";

constexpr std::string_view kOther = R"md(not ours)md";
