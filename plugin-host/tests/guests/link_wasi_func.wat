;; build: component
;; Imports a WASI function; the host links WASI's types but not yet its functions.
(component
  (import "wasi:clocks/monotonic-clock@0.3.0" (instance
    (type $mark u64)
    (export "mark" (type (eq $mark)))
    (export "now" (func (result $mark)))
  ))
)
