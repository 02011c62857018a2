# settings fuzzer
