# The two commands a user runs; each installs what it needs first.
.PHONY: test demo bench fuzz

test:
	./scripts/setup-deps.sh
	./scripts/run-tests.sh

demo:
	./scripts/setup-deps.sh
	./scripts/run-demo.sh

bench:
	./scripts/setup-deps.sh
	./scripts/run-bench.sh

fuzz:
	./scripts/setup-deps.sh
	./scripts/run-fuzz.sh
