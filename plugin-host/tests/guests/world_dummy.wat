;; build: dummy world=plugin
;; (no source: the toolchain makes the stand-in core module of the world)
