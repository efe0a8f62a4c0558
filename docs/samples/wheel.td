c the hub in both bags
s td 2 4 5
b 1 1 2 3 4
b 2 1 2 4 5
1 2
