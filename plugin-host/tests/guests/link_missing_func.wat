;; build: component
;; Imports a function of the host's own interface that the host does not have.
(component
  (import "orvane:host/plugin-host" (instance
    (export "flush" (func))
  ))
)
