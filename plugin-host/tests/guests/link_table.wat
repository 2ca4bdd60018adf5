;; build: core
;; The table that the other linking modules share.
(module
  (table (export "$imports") 2 2 funcref))
