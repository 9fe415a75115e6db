# Shortcuts for tools/dev.sh, which installs what is missing first.
.PHONY: run test clean
run:
	@bash tools/dev.sh run
test:
	@bash tools/dev.sh test
clean:
	rm -rf build build-*
