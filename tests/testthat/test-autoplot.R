# ggplot2 views and long frames: autoplot() for every kind, fortify() giving
# exactly the data drawn, quantile frames against quantile(type = 1).

# species declared out of alphabetical order, so that a factor in model
# order differs from a sorted one
order_model <- function() {
  vx_model(c(Z = 0, A = 30), c(make = "0 -> Z", convert = "A -> Z", loss = "Z -> 0"),
           c(make = 8, convert = 0.5, loss = 1), name = "order")
}

run_all <- function(keep = c("stats", "trajectories", "histograms")) {
  vx_ensemble(order_model(), end_time = 3, realizations = 301, intervals = 6, keep = keep, bins = 64,
              seed = 5, quiet = TRUE, threads = 2)
}

test_that("long frames give species as a factor in model order and realizations from 1", {
  r <- run_all()
  for (what in c("stats", "trajectories", "histograms", "quantiles")) {
    d <- as.data.frame(r, what = what)
    expect_identical(levels(d$species), c("Z", "A"), info = what)
  }
  tr <- as.data.frame(r, what = "trajectories")
  expect_identical(range(tr$realization), c(1L, 301L))
  # realization i is the one of index i - 1 in the result's wide frame
  wide <- r$trajectories
  expect_identical(tr$value[tr$realization == 7 & tr$species == "A"], wide$A[wide$realization == 6])
})

test_that("quantile frames agree with quantile(type = 1) of the kept trajectories", {
  r <- run_all()
  probs <- c(0.05, 0.5, 0.95)
  expected <- do.call(rbind, lapply(unique(r$trajectories$time), function(t) {
    at <- r$trajectories[r$trajectories$time == t, ]
    do.call(rbind, lapply(c("Z", "A"), function(s) {
      data.frame(time = t, species = s, prob = probs, quantile = unname(quantile(at[[s]], probs, type = 1)))
    }))
  }))
  expected$species <- factor(expected$species, levels = c("Z", "A"))
  rownames(expected) <- NULL
  only_trajectories <- r
  only_trajectories$histograms <- NULL
  q_tr <- as.data.frame(only_trajectories, what = "quantiles", probs = probs)
  expect_identical(names(q_tr), c("time", "species", "prob", "quantile"))
  expect_identical(q_tr, expected)
  # histograms of width 1 give the same, exactly
  expect_identical(max(r$histograms$upper - r$histograms$lower), 1)
  expect_identical(as.data.frame(r, what = "quantiles", probs = probs), expected)

  stats_only <- run_all("stats")
  e <- expect_error(as.data.frame(stats_only, what = "quantiles"), "quantiles need the histograms",
                    class = "vx_settings_error")
  expect_identical(e$call, quote(as.data.frame()))
  expect_error(as.data.frame(r, what = "quantiles", probs = 2), "'probs' must be probabilities", fixed = TRUE)
  expect_error(as.data.frame(r, what = "mean"), "'what' must be", fixed = TRUE)
})

test_that("autoplot() draws every kind and fortify() gives exactly the data drawn", {
  skip_if_not_installed("ggplot2")
  r <- run_all()
  cases <- list(
    list(args = list(), columns = c("time", "species", "mean", "lower", "upper", "band")),
    list(args = list(what = "trajectories", species = "A"), columns = c("realization", "time", "species", "value")),
    list(args = list(what = "histogram", time = 1.4), columns = c("time", "species", "lower", "upper", "count")))
  for (case in cases) {
    p <- do.call(ggplot2::autoplot, c(list(r), case$args))
    expect_s3_class(p, "ggplot")
    data <- do.call(ggplot2::fortify, c(list(r), case$args))
    expect_identical(p$data, data)
    expect_identical(names(data), case$columns)
    expect_silent(ggplot2::ggplot_build(p))
  }
  # the ribbon spans the 5% to 95% quantiles; the histogram is at the nearest output time
  band <- ggplot2::fortify(r)
  q <- as.data.frame(r, what = "quantiles", probs = c(0.05, 0.95))
  expect_identical(band$lower, q$quantile[q$prob == 0.05])
  expect_identical(unique(ggplot2::fortify(r, what = "histogram", time = 1.4)$time), 1.5)
  expect_identical(unique(ggplot2::fortify(r, what = "trajectories", species = "A")$species),
                   factor("A", levels = c("Z", "A")))
  # without quantiles the band is one standard deviation, never below 0
  sd_band <- ggplot2::fortify(run_all("stats"))
  expect_identical(unique(sd_band$band), "sd")
  expect_identical(sd_band$lower, pmax(sd_band$mean - as.data.frame(run_all("stats"))$sd, 0))

  one <- vx_single(order_model(), end_time = 2, seed = 3, quiet = TRUE)
  p <- ggplot2::autoplot(one)
  expect_s3_class(p, "ggplot")
  expect_identical(p$data, ggplot2::fortify(one))
  expect_identical(levels(p$data$species), c("Z", "A"))
  expect_identical(p$data$value[p$data$species == "A"], one$A)

  refusals <- list(
    list(quote(ggplot2::autoplot(run_all("stats"), what = "trajectories")), "the run kept no trajectories",
         quote(autoplot())),
    list(quote(ggplot2::autoplot(r, species = "a")), "species 'a' is not in the results (they hold Z, A); did you mean 'A'?",
         quote(autoplot())),
    list(quote(ggplot2::fortify(r, probs = c(0.9, 0.1))), "'probs' must be two increasing probabilities",
         quote(fortify())),
    list(quote(ggplot2::autoplot(one, species = "B")), "'species' must name species of the trajectory",
         quote(autoplot())))
  for (case in refusals) {
    e <- expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "vx_settings_error",
                      info = deparse(case[[1]]))
    expect_identical(e$call, case[[3]])
  }
})

test_that("autoplot() of a sweep draws the means of every point, named by its values", {
  skip_if_not_installed("ggplot2")
  s <- vx_sweep(vx_immigration_death(), data.frame(immigration = c(5, 20), death = c(1, 0.5)), end_time = 2,
                realizations = 20, intervals = 2, seed = 1, quiet = TRUE, threads = 1)
  p <- ggplot2::autoplot(s)
  expect_s3_class(p, "ggplot")
  expect_identical(p$data, ggplot2::fortify(s))
  expect_identical(levels(p$data$values), c("immigration = 5, death = 1", "immigration = 20, death = 0.5"))
  expect_identical(p$data$mean, as.data.frame(s)$mean)
  expect_silent(ggplot2::ggplot_build(p))
  e <- expect_error(ggplot2::autoplot(s, species = "x"), "did you mean 'X'?", fixed = TRUE,
                    class = "vx_settings_error")
  expect_identical(e$call, quote(autoplot()))
})
