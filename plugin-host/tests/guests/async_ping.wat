;; build: component
;; A callback-lifted export that hands over its result and exits at once: the cheapest
;; concurrent call, for the call benchmark.
(component
  (core module $M
    (import "" "task.return" (func $task.return (param i32)))
    (func (export "ping") (result i32)
      (call $task.return (i32.const 7))
      (i32.const 0))
    (func (export "ping-cb") (param i32 i32 i32) (result i32) unreachable))
  (canon task.return (result u32) (core func $task.return))
  (core instance $m (instantiate $M (with "" (instance
    (export "task.return" (func $task.return))))))
  (func (export "ping") async (result u32)
    (canon lift (core func $m "ping") async (callback (core func $m "ping-cb")))))
