# reader fuzzer
