;; build: core
;; Fills the shared table with an imported host function, as the toolchain's fix-up module does.
(module
  (import "" "$imports" (table 2 2 funcref))
  (import "host" "triple" (func $triple (param i32) (result i32)))
  (elem (i32.const 1) func $triple))
