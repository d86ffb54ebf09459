# The README's commands. Each one installs what is missing first.
.PHONY: deps run test bench bench-compare build-release build-dev build-fuzz clean

JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_DIR ?= $(HOME)/.cache/ccache

deps:
	@bash scripts/install-deps.sh

build-release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

build-dev: deps
	cmake --preset dev -DTVL_DESK_SLOTS=$(JOBS) >/dev/null
	cmake --build --preset dev -j $(JOBS)

build-fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

run: build-release
	./build/release/src/tavrel

# What runs at once is left to the resources the configure above is given
# the cores for, and the jobs are only as many as they could ever let run.
# Every test takes a core of the "cores" (two slots a core), a case on a
# display half of one, so no more of them run at once than the cores can
# keep busy; the cases that type at a person's pace mostly wait on their
# typist and take none, but one of the "typists" (a third as many). A case
# on a display also counts as the cores its program may keep busy at most
# in a "desk" of one slot a core (at least four): no more of them run side
# by side than the cores allow, and the cores they leave free go to the
# other tests.
TEST_JOBS ?= $(shell echo $$(( 3 * $(JOBS) )))

# The fuzz build and the test build are made side by side: the fuzz build's
# few long steps would otherwise hold up the start of the other. The run
# ends with the tests that skipped and why, then what each failed test
# printed last (its failure messages first), read from the report, since a
# log that keeps only the run's last lines loses the output ctest printed
# as the test ended; then the failures' names again. A failed test's output
# is kept whole in the report up to 4 MB (ctest keeps 300 kB, from the
# start): a program's log put into a message would push out its end.
test: deps
	@$(MAKE) --no-print-directory -j2 build-fuzz build-dev
	@rm -f build/dev/Testing/Temporary/LastTestsFailed.log build/dev/Testing/junit.xml; status=0; ctest --preset dev -j $(TEST_JOBS) --test-output-size-failed 4194304 --output-junit $(CURDIR)/build/dev/Testing/junit.xml || status=$$?; \
	python3 scripts/skipped_tests.py build/dev/Testing/junit.xml; \
	if [ $$status -ne 0 ]; then \
	  python3 scripts/failed_tests.py build/dev/Testing/junit.xml; \
	  echo "Tests failed:"; sed 's/^[0-9]*:/  /' build/dev/Testing/Temporary/LastTestsFailed.log 2>/dev/null; \
	fi; exit $$status

bench: build-release
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done

# The benchmarks kept in bench/baseline/, run again and compared: every row
# more than 20 % slower than its baseline is printed.
bench-compare: build-release
	@python3 scripts/bench_compare.py

clean:
	rm -rf build
