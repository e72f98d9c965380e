# respeval --check over every data file (tests/data and the shared
# collection, RespTest::data_files): the findings that real channels must
# give, and must not.
use strict;
use warnings;
use Test::More;
use FindBin;
use lib "$FindBin::Bin/lib";
use RespTest qw(run_respeval data_files shared_data);
use Response::Inventory;

plan skip_all => 'the shared collection of data files is not here (a distribution)' unless defined shared_data();

my @files = data_files();
my ($rc, $csv, $err) = run_respeval('--check', '--format', 'csv', @files);
ok($rc == 1 || $rc == 3, 'respeval --check runs over every file') or diag($err);
my (undef, @rows) = split /\n/, $csv;
my @found = map {
    my ($sel, $stage, $sev, $code, $text) = /\A([^,]*),(\d+),(\w+),([\w-]+),(.*)\z/ or die "a row: $_";
    $text =~ s/\A"(.*)"\z/$1/s;
    { selector => $sel, stage => $stage, severity => $sev, code => $code, text => $text }
} @rows;

# Findings whose selector ends with the file name (and selector), of a code
# and severity.
sub found {
    my ($name, $code, $severity) = @_;
    return grep { $_->{selector} =~ /\Q$name\E\z/ && $_->{code} eq $code && $_->{severity} eq $severity } @found;
}

my $b33 = 'b33multinetwork.xml';
my @quiet = qw(II.ABKT.00.SHZ@1999-02-18T00:00:00 II.TLY.00.SHZ@2007-07-06T06:22:00 II.TLY.00.SHZ@2013-01-29T00:00:00
               II.ARU.00.SHZ@2012-12-19T00:00:00 KY.BHKY.00.SHZ@2009-11-06T00:00:00 KY.SMKY.00.SHZ@2012-07-25T21:14:00);
my @cases = (
    # name (its end), code, severity, how many, what the text holds
    (map { ["$b33#$_", 'gain-product', 'warning', 0, undef] } @quiet),
    (map { ["$b33#$_", 'gain-product', 'note', 1, qr/, but the response at \d+ Hz matches it: the stage gains hold/] }
         @quiet),
    ["$b33#KY.MOKY.00.SHZ\@2009-11-06T00:00:00", 'gain-product', 'warning', 1,
     qr/the stage gains multiply to 171, the stated sensitivity is 0\.0684054/],
    ["$b33#KY.MOKY.00.SHZ\@2009-11-06T00:00:00", 'sensitivity', 'warning', 1, qr/the response at 5 Hz is 171, /],
    ['RESP.H2.H2O.00.HHZ', 'overlap', 'warning', 1, qr/\AH2\.H2O\.00\.HHZ: 83 of its 83 epochs overlap another; /],
    ['stationxml_no_units_in_stage_1.xml#SG.MEMB..BDI@2005-02-15T00:00:00', 'channel-rate', 'warning', 1,
     qr/the channel's sample rate is 100 Hz, but its decimation ends at 1 Hz/],
    ['IM.I59H1..BDF_2020_10_31.xml#IM.I59H1..BDF@2020-05-06T00:00:00', 'a0-replaced', 'warning', 1,
     qr/\AA0 0 at 0 Hz gives no response; evaluation uses the gain rule's A0 1\.00044 /],
    ['SL_BOJS_LHZ.xml#SL.BOJS..LHZ@2020-09-03T00:00:00', 'a0-replaced', 'warning', 1,
     qr/\AA0 8\.57196e\+17 at 0 Hz cannot be checked: .* the gain rule's A0 8\.57342e\+17 /],
    ['stationxml_BK.CMB.__.LKS.xml#BK.CMB..LKS@2004-06-15T00:00:00', 'no-sensitivity', 'warning', 1,
     qr/the InstrumentSensitivity gives no Value/],
    ['RESP.many_zero_frequencies#XF.H1100.02.LHZ@2004-06-21T05:46:26', 'no-sensitivity', 'note', 1,
     qr/the channel states no sensitivity/],
);
for my $c (@cases) {
    my ($name, $code, $severity, $count, $text) = @$c;
    my @f = found($name, $code, $severity);
    is(scalar @f, $count, "$name: $count $severity $code") or diag(map { "$_->{text}\n" } @f);
    like($_->{text}, $text, "$name: $code: its text") for $text ? @f : ();
}
unlike($err, qr/stationxml_BK\.CMB\.__\.LKS\.xml[^\n]*cannot load/, 'the channel without a sensitivity value loads');

# Every real SAC PZ file writes CONSTANT as A0 x SENSITIVITY: only a fixture
# shows sacpz-constant (tests/test_check.cpp).
is(scalar(grep { $_->{code} eq 'sacpz-constant' } @found), 0, 'every SAC PZ CONSTANT is its A0 x SENSITIVITY');
my %seen = (map({ $_->{code} => 1 } @found), 'sacpz-constant' => 1);
my @unseen = grep { !$seen{$_} } Response::Inventory::finding_codes();
is("@unseen", '', 'every other finding code is found in some real file');

done_testing;
