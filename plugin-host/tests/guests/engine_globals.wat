;; build: core
;; Exported globals of each number type, a function table and accessors the guest reads
;; them through.
(module
  (global $g32 (export "g32") (mut i32) (i32.const 7))
  (global $g64 (export "g64") (mut i64) (i64.const -9000000000))
  (global $gf32 (export "gf32") (mut f32) (f32.const 1.5))
  (global $gf64 (export "gf64") (mut f64) (f64.const 2.25))
  (global (export "fixed") i32 (i32.const 42))
  (table $t (export "table") 2 10 funcref)
  (type $unary (func (param i32) (result i32)))
  (func $double (export "double") (param i32) (result i32) (i32.mul (local.get 0) (i32.const 2)))
  (func $negate (export "negate") (param i32) (result i32) (i32.sub (i32.const 0) (local.get 0)))
  (elem (i32.const 0) func $double)
  (func (export "get_g32") (result i32) (global.get $g32))
  (func (export "get_g64") (result i64) (global.get $g64))
  (func (export "get_gf64") (result f64) (global.get $gf64))
  (func (export "call_slot") (param i32 i32) (result i32)
    (call_indirect (type $unary) (local.get 1) (local.get 0)))
  (func (export "pair") (param i32 i64) (result i64 i32) (local.get 1) (local.get 0)))
