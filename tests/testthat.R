library(testthat)
library(Vexmora2R)

test_check("Vexmora2R")
