;; build: component
;; Imports an interface of WASI 0.2, which the host does not link.
(component
  (import "wasi:cli/stdout@0.2.0" (instance))
)
