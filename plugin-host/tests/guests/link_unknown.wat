;; build: component
;; Imports an interface the host has never heard of.
(component
  (import "test:elsewhere/thing" (instance))
)
