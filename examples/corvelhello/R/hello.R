hello <- function(name = "world") {
  paste0("Hello, ", name, "! (installed by corvel)")
}
