# The syntax grammars: orvane_grammar(<name> <npm package> <folder of src/>).
# Listed once per grammar; a package's tree-sitter.json may give several
# configurations of one grammar (embedded_template: ejs, erb, etlua).
orvane_grammar(bash tree-sitter-bash .)
orvane_grammar(c tree-sitter-c .)
orvane_grammar(c_sharp tree-sitter-c-sharp .)
orvane_grammar(cpp tree-sitter-cpp .)
orvane_grammar(css tree-sitter-css .)
orvane_grammar(elixir tree-sitter-elixir .)
orvane_grammar(embedded_template tree-sitter-embedded-template .)
orvane_grammar(go tree-sitter-go . FIRST_PATTERN_WINS)
# Its state keeps the innermost 256 open tags and the count of those below (the scanner's
# own kept every one, rebuilt before nearly every token): an end tag that finds no kept one
# closes one of the others.
orvane_grammar(html tree-sitter-html . SCANNER grammars/html_scanner.c
  SCANNER_EDITS
    "lexer->result_symbol = ERRONEOUS_END_TAG_NAME"
    "lexer->result_symbol = orvane_html_unmatched_end_tag(scanner)")
orvane_grammar(java tree-sitter-java .)
orvane_grammar(javascript tree-sitter-javascript .)
orvane_grammar(jsdoc tree-sitter-jsdoc .)
orvane_grammar(json tree-sitter-json . FIRST_PATTERN_WINS)
orvane_grammar(kotlin @tree-sitter-grammars/tree-sitter-kotlin .)
orvane_grammar(lua @tree-sitter-grammars/tree-sitter-lua .)
orvane_grammar(make tree-sitter-make .)
orvane_grammar(markdown @tree-sitter-grammars/tree-sitter-markdown tree-sitter-markdown
  SCANNER grammars/markdown_scanner.c)
orvane_grammar(markdown_inline @tree-sitter-grammars/tree-sitter-markdown tree-sitter-markdown-inline
  REPARSE_AFRESH)
orvane_grammar(php tree-sitter-php php)
orvane_grammar(python tree-sitter-python .)
orvane_grammar(ruby tree-sitter-ruby .)
orvane_grammar(rust tree-sitter-rust .)
orvane_grammar(scala tree-sitter-scala .)
# Its scan of a $tag$ string gave up on a tag equal to the open one without freeing its copy.
orvane_grammar(sql @derekstride/tree-sitter-sql . SCANNER grammars/sql_scanner.c
  SCANNER_EDITS
    "strcmp(state->start_tag, start_tag) == 0) {"
    "strcmp(state->start_tag, start_tag) == 0 && (free(start_tag), 1)) {")
# Its state keeps the open tags as the HTML grammar's does (above), and a tag's name grows in
# place instead of in a copy per character.
orvane_grammar(svelte tree-sitter-svelte . SCANNER grammars/svelte_scanner.c
  SCANNER_EDITS
    "lexer->result_symbol = ERRONEOUS_END_TAG_NAME"
    "lexer->result_symbol = orvane_svelte_unmatched_end_tag(scanner)"
    "tag_name = concat_string_char(tag_name, (lexer->lookahead))"
    "orvane_svelte_append(&tag_name, (char)(lexer->lookahead))")
# Its check of which symbols suppress an operator shifted an int by up to 32 places, and a
# compiler directive matched whole at the end of the text (where the lookahead is 0, as its
# own terminator is) went on comparing past the directive's name.
orvane_grammar(swift tree-sitter-swift . SCANNER grammars/swift_scanner.c
  SCANNER_EDITS
    "suppressing_symbols & 1 << suppressor" "suppressing_symbols & (uint64_t)1 << suppressor"
    "full_match = dir_idx" "full_match = dir_idx, possible_directives[dir_idx] = false")
orvane_grammar(toml @tree-sitter-grammars/tree-sitter-toml .)
orvane_grammar(tsx tree-sitter-typescript tsx)
orvane_grammar(typescript tree-sitter-typescript typescript)
orvane_grammar(yaml @tree-sitter-grammars/tree-sitter-yaml .)
orvane_grammar(zig @tree-sitter-grammars/tree-sitter-zig .)
