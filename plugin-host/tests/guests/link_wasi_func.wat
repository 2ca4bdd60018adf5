;; build: component
;; Imports a function that WASI's monotonic clock does not have.
(component
  (import "wasi:clocks/monotonic-clock@0.3.0" (instance
    (type $mark u64)
    (export "mark" (type (eq $mark)))
    (export "tick" (func (result $mark)))
  ))
)
