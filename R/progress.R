# Progress of a run.  The native run counts the realizations simulated: the
# finished ones and the part of each running one already simulated, as a
# fraction of its time span.  While it waits for its workers, R's main thread
# hands the count to the display made here, which draws a progress bar with
# the cli package: the whole realizations done, and a bar and an estimate of
# the time left that follow the fractional count, so that a run of a few
# long realizations moves too.  The bar appears only for runs that take
# longer than a couple of seconds (getOption("cli.progress_show_after", 2))
# and only where the console can redraw a line; elsewhere such a run ends
# with one line saying how long it took.  Nothing is shown when the run is
# quiet or progress = FALSE.

# Can the console redraw a progress bar?  Tests set the option.
dynamic_console <- function() {
  forced <- getOption("vexmora.dynamic_progress")
  if (!is.null(forced)) return(isTRUE(forced))
  interactive() && requireNamespace("cli", quietly = TRUE) && cli::is_dynamic_tty(stderr())
}

# A display for 'total' realizations: update(done) while the run goes on
# ('done' counts parts of realizations too), finish(done) when it ended
# normally, close() in every case.  'show' FALSE gives a display that draws
# nothing.
run_progress <- function(total, show, what = "realizations") {
  state <- new.env(parent = baseenv())
  state$start <- Sys.time()
  state$bar <- NULL
  state$done <- 0
  # the bar's text: the whole realizations done of the total
  state$whole <- "0"
  state$total <- count_text(total)
  show_after <- getOption("cli.progress_show_after", 2)
  dynamic <- show && dynamic_console()
  if (dynamic) {
    state$bar <- cli::cli_progress_bar(
      total = total, .auto_close = FALSE, .envir = state, clear = TRUE,
      format = paste0("{cli::pb_bar} {whole}/{total} ", what, " | {cli::pb_elapsed} | ETA {cli::pb_eta}"))
  }
  update <- function(done) {
    state$done <- done
    state$whole <- count_text(floor(done))
    if (!is.null(state$bar)) cli::cli_progress_update(set = done, id = state$bar, .envir = state)
    invisible(NULL)
  }
  close <- function() {
    if (!is.null(state$bar)) {
      bar <- state$bar
      state$bar <- NULL
      cli::cli_progress_done(id = bar, .envir = state)
    }
    invisible(NULL)
  }
  finish <- function(done = total) {
    close()
    elapsed <- as.numeric(difftime(Sys.time(), state$start, units = "secs"))
    if (show && elapsed >= show_after) {
      message(sprintf("%s %s done in %s", format(done, big.mark = ",", scientific = FALSE), what,
                      elapsed_text(elapsed)))
    }
    invisible(NULL)
  }
  list(update = update, finish = finish, close = close, active = show)
}

count_text <- function(n) format(n, scientific = FALSE, trim = TRUE)

elapsed_text <- function(seconds) {
  if (seconds < 60) return(sprintf("%.1f s", seconds))
  minutes <- floor(seconds / 60)
  if (minutes < 60) return(sprintf("%d min %02d s", as.integer(minutes), as.integer(round(seconds - 60 * minutes))))
  sprintf("%d h %02d min", as.integer(minutes %/% 60), as.integer(minutes %% 60))
}
