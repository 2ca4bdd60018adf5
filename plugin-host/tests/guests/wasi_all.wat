;; build: dummy wit=wit/wasi_all.wit world=wasi-all
;; (no source: the toolchain makes the stand-in core module of the world)
