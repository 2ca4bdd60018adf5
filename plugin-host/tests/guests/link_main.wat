;; build: core
;; Calls through the shared table, as a lowered import is called.
(module
  (import "" "$imports" (table 2 2 funcref))
  (type $unary (func (param i32) (result i32)))
  (func (export "run") (param i32) (result i32)
    (call_indirect (type $unary) (local.get 0) (i32.const 1))))
