module demo.plain {
}
