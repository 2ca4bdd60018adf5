;; build: component
;; Imports only types of WASI interfaces, one at a newer patch version, and exports
;; nothing: it links, and then lacks the world's exports.
(component
  (import "wasi:clocks/types@0.3.1" (instance
    (type u64)
    (export "duration" (type (eq 0)))
  ))
  (import "wasi:filesystem/types@0.3.0" (instance
    (export "descriptor" (type (sub resource)))
    (type (enum "access" "io"))
    (export "error-code" (type (eq 1)))
  ))
  (import "wasi:cli/types@0.3.0" (instance
    (type (enum "io" "illegal-byte-sequence" "pipe"))
    (export "error-code" (type (eq 0)))
  ))
)
