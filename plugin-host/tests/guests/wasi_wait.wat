;; build: component
;; A nap on the WASI monotonic clock as a callback-lifted task: `wait-for` lowered async, the
;; task parked on its subtask until the timer ends it. `mark` is a plain export that can run
;; meanwhile; both push a digit onto `trace`.
(component
  (import "wasi:clocks/monotonic-clock@0.3.0" (instance $clock
    (export "now" (func (result u64)))
    (export "wait-for" (func async (param "how-long" u64)))))
  (alias export $clock "now" (func $now))
  (alias export $clock "wait-for" (func $wait-for))

  (core module $Memory (memory (export "mem") 1))
  (core instance $memory (instantiate $Memory))
  (core module $M
    (import "" "now" (func $now (result i64)))
    (import "" "wait-for" (func $wait-for (param i64) (result i32)))
    (import "" "task.return" (func $task.return (param i64)))
    (import "" "waitable-set.new" (func $waitable-set.new (result i32)))
    (import "" "waitable.join" (func $waitable.join (param i32 i32)))
    (import "" "subtask.drop" (func $subtask.drop (param i32)))
    (global $trace (mut i64) (i64.const 0))
    (global $start (mut i64) (i64.const 0))
    (global $status (mut i32) (i32.const 0))
    (global $ws (mut i32) (i32.const 0))
    (func $push (param $d i32)
      (global.set $trace (i64.add (i64.mul (global.get $trace) (i64.const 10))
                                  (i64.extend_i32_u (local.get $d)))))
    (func $finish
      (call $push (i32.const 2))
      (call $task.return (i64.sub (call $now) (global.get $start))))
    ;; nap(ns): the nanoseconds that passed while the clock's wait ran
    (func (export "nap") (param $ns i64) (result i32)
      (local $ret i32)
      (global.set $start (call $now))
      (local.set $ret (call $wait-for (local.get $ns)))
      (global.set $status (i32.and (local.get $ret) (i32.const 0xf)))
      (if (i32.eq (global.get $status) (i32.const 2)) (then  ;; RETURNED at once
        (call $finish)
        (return (i32.const 0))))
      (global.set $ws (call $waitable-set.new))
      (call $waitable.join (i32.shr_u (local.get $ret) (i32.const 4)) (global.get $ws))
      (i32.or (i32.const 2) (i32.shl (global.get $ws) (i32.const 4))))  ;; WAIT
    (func (export "nap-cb") (param $code i32) (param $index i32) (param $payload i32) (result i32)
      ;; SUBTASK event, RETURNED
      (if (i32.and (i32.eq (local.get $code) (i32.const 1)) (i32.eq (local.get $payload) (i32.const 2)))
        (then
          (call $subtask.drop (local.get $index))
          (call $finish)
          (return (i32.const 0))))  ;; EXIT
      (i32.or (i32.const 2) (i32.shl (global.get $ws) (i32.const 4))))
    (func (export "mark") (call $push (i32.const 1)))
    (func (export "trace") (result i64) (global.get $trace))
    ;; what the async lowering of wait-for answered: 1 STARTED, 2 RETURNED
    (func (export "status") (result i32) (global.get $status)))

  (canon lower (func $now) (core func $now'))
  (canon lower (func $wait-for) async (memory (core memory $memory "mem")) (core func $wait-for'))
  (canon task.return (result u64) (core func $task.return))
  (canon waitable-set.new (core func $waitable-set.new))
  (canon waitable.join (core func $waitable.join))
  (canon subtask.drop (core func $subtask.drop))
  (core instance $m (instantiate $M (with "" (instance
    (export "now" (func $now'))
    (export "wait-for" (func $wait-for'))
    (export "task.return" (func $task.return))
    (export "waitable-set.new" (func $waitable-set.new))
    (export "waitable.join" (func $waitable.join))
    (export "subtask.drop" (func $subtask.drop))))))

  (func (export "nap") async (param "ns" u64) (result u64)
    (canon lift (core func $m "nap") async (callback (core func $m "nap-cb"))))
  (func (export "mark") (canon lift (core func $m "mark")))
  (func (export "trace") (result u64) (canon lift (core func $m "trace")))
  (func (export "status") (result u32) (canon lift (core func $m "status"))))
