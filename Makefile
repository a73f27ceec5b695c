# The commands a user runs; each installs the packages it uses first (scripts/packages/).
.PHONY: test demo bench fuzz

test:
	./scripts/setup-deps.sh build test windows sfizz
	./scripts/run-tests.sh

demo:
	./scripts/setup-deps.sh build
	./scripts/run-demo.sh

bench:
	./scripts/setup-deps.sh build bench sfizz
	./scripts/run-bench.sh

fuzz:
	./scripts/setup-deps.sh build fuzz
	./scripts/run-fuzz.sh
